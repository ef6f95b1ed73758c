/*
 * Shows the log by laying out and drawing lines itself. AddLogLine stores a line and arms a frame
 * timer; timerEvent then asks for a repaint, and paintEvent lays out lines from the scroll's top
 * line down to the bottom of the view. Mouse positions go through the same layouts to become spots
 * in the text, which the selection keeps as line number and character position. Code that reads
 * the scroll position or line heights calls Settle() first, since font, width or lines may have
 * changed since the last paint.
 */
#include "ConversationLog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <QWheelEvent>
#include <algorithm>

#include "LogText.h"

namespace {

// How often a drag beyond the top or the bottom scrolls by a line.
constexpr int kAutoScrollMs = 50;
constexpr int kFrameMs = 16;  // about 60 frames a second
constexpr int kMargin = TLogScroll::kMargin;

// The text after the tab appears in the menu's shortcut column but registers no shortcut;
// keyPressEvent handles the keys.
QString MenuText(const char* caption, QKeySequence::StandardKey key) {
  return QString::fromUtf8(caption) + QLatin1Char('\t') +
         QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

TConversationLog::TConversationLog(QWidget* parent, qsizetype maxLines, qsizetype maxBytes)
    : QAbstractScrollArea(parent),
      store_(maxLines, maxBytes),
      peer_(TEncoding::System),
      system_(TEncoding::System) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  UseSystemTextColor();
}

TConversationLog::~TConversationLog() = default;

void TConversationLog::AddLogLine(const TLogLine& line) {
  store_.Append(line);
  ++revision_;
  // Last() is read after Append, so the selection collapses to the start of the new line, not of
  // the one before it.
  selection_.Collapse(TLogSpot{lines_.Last(), 0});
  dragging_ = false;
  autoScroll_.stop();
  scroll_.Follow();
  // Lines that come faster than the screen shows them are shown together: at most one
  // paint a frame, however many lines a busy turn of the event loop adds. A line after a
  // quiet frame is shown as soon as this turn ends, without a wake-up of its own.
  if (frame_.isActive()) return;
  // Shown 5 ms ago, the next paint waits 16 - 5 = 11 ms; shown 200 ms ago, the negative rest is
  // raised to 0. Before the first frame the clock is invalid and a full frame counts as passed,
  // which also gives 0.
  const qint64 since = lastShown_.isValid() ? lastShown_.elapsed() : kFrameMs;
  frame_.start(int(std::max<qint64>(0, kFrameMs - since)), Qt::PreciseTimer, this);
}

QString TConversationLog::ShownLine(int index) const {
  return ShownLogText(store_, index, peer_);
}

// A line feed stands between lines, not after the last one.
QString TConversationLog::toPlainText() const {
  QStringList lines;
  lines.reserve(store_.Count());
  for (qsizetype i = 0; i < store_.Count(); ++i) lines.append(ShownLogText(store_, i, peer_));
  return lines.join(QLatin1Char('\n'));
}

// Scrolling

qreal TConversationLog::LineSpacing() const {
  return QFontMetricsF(font()).lineSpacing();
}

// The wrapping width is set before the scroll position is settled, because the heights of wrapped
// lines depend on it.
void TConversationLog::Settle() {
  layouts_.Fit(font(), viewport()->width() - 2 * kMargin);
  scroll_.Settle(viewport()->height());
}

// dy is in pixels; a positive value moves the view towards newer lines.
void TConversationLog::ScrollBy(qreal dy) {
  Settle();
  if (dy == 0 || lines_.Empty()) return;
  scroll_.ScrollBy(dy, viewport()->height());
  viewport()->update();
}

void TConversationLog::ScrollToTop() {
  scroll_.ToTop();
  viewport()->update();
}

void TConversationLog::ScrollToEnd() {
  scroll_.Follow();
  viewport()->update();
}

// Turns a line number into an index among the lines held: with First() at 100 and Top() at 120 the
// result is 20.
int TConversationLog::FirstVisibleLine() {
  Settle();
  return lines_.Empty() ? 0 : int(scroll_.Top() - lines_.First());
}

bool TConversationLog::LastLineInView() {
  Settle();
  return scroll_.LastLineInView(viewport()->height());
}

// Painting

void TConversationLog::paintEvent(QPaintEvent* event) {
  Settle();
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const QRectF exposed = event->rect();
  const int height = viewport()->height();
  qreal y = scroll_.TopY();
  qint64 n = scroll_.Top();
  // Each line passed is laid out even when it lies outside the exposed area, because its height
  // places the next one; only lines that touch that area are drawn.
  for (; !lines_.Empty() && n <= lines_.Last() && y < height; ++n) {
    const TLaidLine& laid = layouts_.Of(n);
    if (y + laid.height > exposed.top() && y < exposed.bottom()) {
      PaintLine(painter, laid, n, y, exposed);
      ++linesPainted_;
    }
    y += laid.height;
  }
  // The loop leaves n one past the last line visited, so the layouts in view are kept and the
  // others dropped. Layout memory thus follows the size of the view, not the length of the log.
  layouts_.KeepOnly(scroll_.Top(), n - 1);
}

void TConversationLog::PaintLine(QPainter& painter, const TLaidLine& laid, qint64 number, qreal y,
                                 const QRectF& exposed) const {
  const QPalette& colors = palette();
  const std::optional<TSelectedPart> part =
      selection_.PartOf(number, int(laid.layout.text().size()));
  QList<QTextLayout::FormatRange> selection;
  if (part) {
    // Qt wants a start and a length where the selection gives two ends: begin 3 and end 8 become
    // start 3, length 5.
    QTextLayout::FormatRange range;
    range.start = part->begin;
    range.length = part->end - part->begin;
    range.format.setBackground(colors.brush(QPalette::Highlight));
    range.format.setForeground(colors.brush(QPalette::HighlightedText));
    selection.append(range);
  }
  laid.layout.draw(&painter, QPointF(kMargin, y), selection, exposed);
  if (part && part->throughEnd && laid.layout.lineCount() > 0) {
    // The line's end is selected too: a space's width of highlight after it.
    const qreal space = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
    const QTextLine last = laid.layout.lineAt(laid.layout.lineCount() - 1);
    painter.fillRect(
        QRectF(kMargin + last.x() + last.naturalTextWidth(), y + last.y(), space, last.height()),
        colors.brush(QPalette::Highlight));
  }
}

void TConversationLog::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  viewport()->update();  // re-wrapped at the next paint, which lays out only what it shows
}

// Selection

void TConversationLog::SetSelection(int anchorLine, int anchorPos, int cursorLine, int cursorPos) {
  selection_.Set(anchorLine, anchorPos, cursorLine, cursorPos);
  viewport()->update();
}

void TConversationLog::SelectAll() {
  if (lines_.Empty()) return;
  selection_.SelectAll();
  viewport()->update();
}

void TConversationLog::Copy() {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

// Whether an item is enabled is decided while the menu is built, so contextMenuEvent builds a new
// one for each opening.
QMenu* TConversationLog::CreateContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copy =
      menu->addAction(MenuText("&Copy", QKeySequence::Copy), this, &TConversationLog::Copy);
  copy->setEnabled(HasSelection());
  menu->addSeparator();
  QAction* all = menu->addAction(MenuText("Select All", QKeySequence::SelectAll), this,
                                 &TConversationLog::SelectAll);
  all->setEnabled(!lines_.Empty());
  return menu;
}

void TConversationLog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes; otherwise each
  // opening would leave one behind as a child of the log.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());  // no nested event loop
}

// Mouse

TLogSpot TConversationLog::SpotAt(const QPointF& point) {
  Settle();
  if (lines_.Empty()) return TLogSpot{lines_.First(), 0};
  const qreal height = viewport()->height();
  qreal y = scroll_.TopY();
  // Walks down until the line under the point, the last line, or the line that reaches the bottom
  // of the view. With y starting at 0 and heights 20 and 40, a point at 30 passes the first line
  // and falls 10 pixels into the second.
  for (qint64 n = scroll_.Top();; ++n) {
    const TLaidLine& laid = layouts_.Of(n);
    // Below the view counts as the end of the last line in view.
    if (point.y() < y + laid.height || n == lines_.Last() || y + laid.height >= height) {
      if (point.y() < y) return TLogSpot{n, 0};
      if (point.y() >= y + laid.height) return TLogSpot{n, int(laid.layout.text().size())};
      for (int i = 0; i < laid.layout.lineCount(); ++i) {
        const QTextLine line = laid.layout.lineAt(i);
        // Finds the wrapped row; the last row also takes a point that rounding puts just below it.
        if (point.y() - y < line.y() + line.height() || i == laid.layout.lineCount() - 1) {
          return TLogSpot{n, line.xToCursor(point.x() - kMargin)};
        }
      }
      return TLogSpot{n, 0};
    }
    y += laid.height;
  }
}

void TConversationLog::SetCursorFromMouse(const QPointF& point) {
  selection_.Extend(SpotAt(point));
  viewport()->update();
}

void TConversationLog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const TLogSpot spot = SpotAt(event->position());
  // With Shift the existing anchor stays and only the cursor end moves; a plain click sets both
  // ends to the spot.
  if (event->modifiers() & Qt::ShiftModifier) {
    selection_.Extend(spot);
  } else {
    selection_.Collapse(spot);
  }
  dragging_ = true;
  dragPoint_ = event->position();
  viewport()->update();
}

void TConversationLog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  dragPoint_ = event->position();
  SetCursorFromMouse(dragPoint_);
  const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
  // Started only when idle: restarting it on each move would keep putting off the next scroll step
  // while the pointer moves outside.
  if (outside && !autoScroll_.isActive()) autoScroll_.start(kAutoScrollMs, this);
  if (!outside) autoScroll_.stop();
}

void TConversationLog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  dragging_ = false;
  autoScroll_.stop();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Only platforms with a separate mouse selection, such as X11, get this copy; the ordinary
  // clipboard is left alone.
  if (HasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

void TConversationLog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  selection_.SelectWordAt(SpotAt(event->position()));
  // Qt sends the second press of a double click here instead of to mousePressEvent, so a drag that
  // goes on from the selected word must be armed here too.
  dragging_ = true;
  dragPoint_ = event->position();
  viewport()->update();
}

void TConversationLog::timerEvent(QTimerEvent* event) {
  if (event->timerId() == frame_.timerId()) {
    // A basic timer repeats until stopped. lastShown_ restarts here because AddLogLine measures
    // its wait from this moment.
    frame_.stop();
    lastShown_.start();
    viewport()->update();
    return;
  }
  if (event->timerId() != autoScroll_.timerId()) return QAbstractScrollArea::timerEvent(event);
  // Scrolls first, so that the resting pointer, which sends no move events, is then matched to the
  // line that has just come into view. At 50 ms a tick this makes 20 steps a second.
  ScrollBy(dragPoint_.y() < 0 ? -LineSpacing() : LineSpacing());
  SetCursorFromMouse(dragPoint_);
}

// Keys and wheel

void TConversationLog::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) return Copy();
  if (event == QKeySequence::SelectAll) return SelectAll();
  if (event == QKeySequence::MoveToStartOfDocument) return ScrollToTop();
  if (event == QKeySequence::MoveToEndOfDocument) return ScrollToEnd();
  const qreal line = LineSpacing();
  // A page keeps one line of overlap: height 300 and spacing 20 move 280 pixels. In a view under
  // two lines high, a page is still one full line.
  const qreal page = std::max(line, viewport()->height() - line);
  switch (event->key()) {
    case Qt::Key_PageUp:
      return ScrollBy(-page);
    case Qt::Key_PageDown:
      return ScrollBy(page);
    case Qt::Key_Up:
      return ScrollBy(-line);
    case Qt::Key_Down:
      return ScrollBy(line);
    default:
      event->ignore();  // to the window; Tab never gets here (it moves the focus on)
  }
}

void TConversationLog::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    ScrollBy(-pixels.y());
  } else {
    // A wheel notch is 120 units. With 3 lines per notch and a spacing of 20 pixels, +120 gives
    // -60, towards older lines.
    ScrollBy(-event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * LineSpacing());
  }
  event->accept();
}

// Encoding, colour and font

void TConversationLog::SetPeerEncoding(const TCodePage& codePage) {
  // The stored bytes stay, but their decoded text may change length. Old selection positions would
  // then point at other characters and old layouts would show the former text, so both are
  // dropped.
  peer_ = codePage;
  ++revision_;
  selection_.Collapse(TLogSpot{lines_.First(), 0});
  scroll_.Follow();
  layouts_.Forget();
  viewport()->update();
}

void TConversationLog::ApplyTextColor(const QColor& color) {
  QPalette colors = palette();
  // The Disabled group is left out, so a disabled log keeps its own text colour.
  colors.setColor(QPalette::Active, QPalette::Text, color);
  colors.setColor(QPalette::Inactive, QPalette::Text, color);
  setPalette(colors);
}

void TConversationLog::SetTextColor(const QColor& color) {
  systemColor_ = false;
  ApplyTextColor(color);
}

void TConversationLog::UseSystemTextColor() {
  systemColor_ = true;
  // Read from the application's palette, because the log's own palette already carries the colour
  // set on it earlier.
  ApplyTextColor(QApplication::palette().color(QPalette::Active, QPalette::WindowText));
}

QColor TConversationLog::TextColor() const {
  return palette().color(QPalette::Active, QPalette::Text);
}

void TConversationLog::SetPointSize(int points) {
  // Only the size is set on this control; face, character set and style stay inherited.
  QFont sized;
  sized.setPointSize(points);
  // A changed font comes back through changeEvent, which discards the old layouts.
  setFont(sized);
}

bool TConversationLog::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // These keys are the log's while it has the focus, even if the window binds them.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
        key == QKeySequence::MoveToStartOfDocument || key == QKeySequence::MoveToEndOfDocument) {
      // Accepting the override makes Qt deliver the key as an ordinary key press, which
      // keyPressEvent then handles, instead of triggering a window shortcut.
      event->accept();
      return true;
    }
  }
  const bool handled = QAbstractScrollArea::event(event);
  if (event->type() == QEvent::ApplicationPaletteChange && systemColor_) UseSystemTextColor();
  return handled;
}

void TConversationLog::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Row breaks and heights were measured with the old font. A palette change needs only a
    // repaint, since colours are passed in when drawing and are not part of a layout.
    layouts_.Forget();
    viewport()->update();
  }
  if (event->type() == QEvent::PaletteChange) viewport()->update();
}
