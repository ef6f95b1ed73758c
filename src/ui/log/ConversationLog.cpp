/*
 * Shows an append-only log as wrapped, selectable text and lays out only the lines it needs for
 * the view. Adding a line changes the store and starts a short timer; when that fires, a repaint
 * is requested, and paintEvent settles the scroll position, draws the lines in view and drops the
 * other layouts. The scroll position is a line number plus a pixel offset, and a flag lets the end
 * decide instead. Settle must run before layouts are used, because it discards those wrapped for
 * another width. Mouse, keys and wheel all work through the same settled position.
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

// The blank around the text, as a text document keeps it.
constexpr int kMargin = 4;
// How often a drag beyond the top or the bottom scrolls by a line.
constexpr int kAutoScrollMs = 50;

// Combining marks count as part of a word, so an accent stored as its own character does not split
// a word on double click.
bool IsWordCharacter(QChar c) {
  return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// QMenu shows what follows the tab in its shortcut column. This is display only: keyPressEvent is
// what acts on the keys.
QString MenuText(const char* caption, QKeySequence::StandardKey key) {
  return QString::fromUtf8(caption) + QLatin1Char('\t') +
         QKeySequence(key).toString(QKeySequence::NativeText);
}

constexpr int kFrameMs = 16;  // about 60 frames a second

}  // namespace

TConversationLog::TConversationLog(QWidget* parent, qsizetype maxLines, qsizetype maxBytes)
    : QAbstractScrollArea(parent),
      store_(maxLines, maxBytes),
      peer_(TEncoding::System),
      system_(TEncoding::System) {
  // The base class's scroll bars play no part: top_ and offset_ hold the scroll position.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  // The viewport is filled with the Base colour before paintEvent runs, which therefore draws only
  // text and highlights.
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  UseSystemTextColor();
}

TConversationLog::~TConversationLog() = default;

void TConversationLog::AddLogLine(const TLogLine& line) {
  store_.Append(line);
  ++revision_;
  // Must come after Append, so that LastNumber() is the new line. Since the selection is dropped
  // here, it cannot refer to lines the store let go to make room.
  anchor_ = cursor_ = Spot{LastNumber(), 0};
  dragging_ = false;
  autoScroll_.stop();
  following_ = true;
  // Lines that come faster than the screen shows them are shown together: at most one
  // paint a frame, however many lines a busy turn of the event loop adds.
  if (!frame_.isActive()) frame_.start(kFrameMs, Qt::PreciseTimer, this);
}

// Line numbers go on counting when old lines are dropped, while the store's index starts at the
// oldest kept line: with 100 lines dropped, number 103 is index 3.
QString TConversationLog::ShownText(qint64 number) const {
  return ShownLogText(store_, qsizetype(number - FirstNumber()), peer_);
}

QString TConversationLog::ShownLine(int index) const {
  return ShownLogText(store_, index, peer_);
}

QString TConversationLog::toPlainText() const {
  QStringList lines;
  lines.reserve(store_.Count());
  for (qsizetype i = 0; i < store_.Count(); ++i) lines.append(ShownLogText(store_, i, peer_));
  return lines.join(QLatin1Char('\n'));
}

// Layouts

qreal TConversationLog::LineSpacing() const {
  return QFontMetricsF(font()).lineSpacing();
}

// Returns the cached layout of a line or makes it. The cache is not checked for width here, so
// callers settle first. The reference lasts until the entry is erased by Settle, ForgetLayouts or
// KeepOnlyLayouts.
const TConversationLog::Laid& TConversationLog::LayoutOf(qint64 number) const {
  const auto found = cache_.find(number);
  if (found != cache_.end()) return *found->second;
  auto laid = std::make_unique<Laid>();
  QTextLayout& layout = laid->layout;
  layout.setText(ShownText(number));
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);  // drawing reuses the shaping
  // At least one pixel, so that a viewport narrower than its two margins still gives a usable wrap
  // width.
  const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    // Each wrapped row is placed below the one before, so row positions are relative to the top of
    // the log line, which is what SpotAt and paintEvent expect.
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  // A layout without height counts as one row, so the line still takes up room in the view.
  laid->height = height > 0 ? height : LineSpacing();
  ++layoutsMade_;
  return *cache_.emplace(number, std::move(laid)).first->second;
}

void TConversationLog::ForgetLayouts() {
  cache_.clear();
  viewport()->update();
}

// Both bounds are inclusive; a last below first empties the cache, as paintEvent does for an empty
// log.
void TConversationLog::KeepOnlyLayouts(qint64 first, qint64 last) const {
  std::erase_if(cache_, [first, last](const auto& entry) {
    return entry.first < first || entry.first > last;
  });
}

// Scrolling

void TConversationLog::Settle() const {
  // Only the width affects wrapping; a change of height alone keeps the layouts.
  if (cacheWidth_ != viewport()->width()) {
    cache_.clear();  // wrapped for another width
    cacheWidth_ = viewport()->width();
  }
  if (store_.Count() == 0) {
    top_ = 0;
    offset_ = -kMargin;
    following_ = true;
    return;
  }
  // While following, the stored top_ and offset_ may be out of date and are worked out again from
  // the end.
  if (following_ || top_ > LastNumber()) return AnchorAtEnd();
  if (top_ < FirstNumber()) {
    top_ = FirstNumber();
    offset_ = -kMargin;
  }
  while (top_ < LastNumber() && offset_ >= HeightOf(top_)) {
    offset_ -= HeightOf(top_);
    ++top_;
  }
  while (top_ > FirstNumber() && offset_ < 0) offset_ += HeightOf(--top_);
  // At the first line the offset may go down to minus the margin, which leaves the blank above the
  // text, but no further.
  if (top_ == FirstNumber()) offset_ = std::max<qreal>(offset_, -kMargin);
  // Never past the end: once the last line's bottom is above the bottom margin, the end
  // decides (and new lines are followed again).
  const qreal bottom = viewport()->height() - kMargin;
  // Adds up heights from the top line and stops at the first one that reaches past the bottom
  // margin, so lines further down are not laid out. In a view 100 high the limit is 96: a sum of
  // 97 keeps the position, 96 or less hands over to the end.
  qreal y = -offset_;
  for (qint64 n = top_; n <= LastNumber(); ++n) {
    y += HeightOf(n);
    if (y > bottom) return;
  }
  AnchorAtEnd();
}

void TConversationLog::AnchorAtEnd() const {
  following_ = true;
  qint64 n = LastNumber();
  qreal top = viewport()->height() - kMargin - HeightOf(n);
  while (top > 0 && n > FirstNumber()) top -= HeightOf(--n);
  // With only two such lines the loop ends at 56, and the smaller value, 4, puts the first line
  // just below the margin. A negative top is left as it is, since the log then fills the view.
  if (n == FirstNumber()) top = std::min<qreal>(top, kMargin);  // a short log starts at the top
  top_ = n;
  offset_ = -top;
}

// A positive dy moves towards newer lines. The first Settle turns a followed end into a real
// position to start from; following_ must then be cleared, or the second Settle would jump back to
// the end. That second call sets it again if the scroll reaches the end.
void TConversationLog::ScrollBy(qreal dy) {
  Settle();
  if (dy == 0 || store_.Count() == 0) return;
  following_ = false;
  offset_ += dy;
  Settle();
  // Many scrolls before a paint keep no layouts of the lines they passed.
  const qreal height = viewport()->height();
  // Here y is the bottom edge of the line called last, so the loop stops at the line that reaches
  // the bottom of the view.
  qint64 last = top_;
  for (qreal y = -offset_ + HeightOf(last); y < height && last < LastNumber();
       y += HeightOf(last)) {
    ++last;
  }
  KeepOnlyLayouts(top_, last);
  viewport()->update();
}

// If the whole log fits in the view, the next Settle finds the end in sight and turns following on
// again.
void TConversationLog::ScrollToTop() {
  following_ = false;
  top_ = FirstNumber();
  offset_ = -kMargin;
  viewport()->update();
}

void TConversationLog::ScrollToEnd() {
  following_ = true;
  viewport()->update();
}

int TConversationLog::FirstVisibleLine() const {
  Settle();
  return store_.Count() == 0 ? 0 : int(top_ - FirstNumber());
}

// Gives false as soon as a line before the last reaches the bottom of the view. The last line must
// fit from top to bottom, so one taller than the view does not count as in view.
bool TConversationLog::LastLineInView() const {
  Settle();
  if (store_.Count() == 0) return true;
  const qreal height = viewport()->height();
  qreal y = -offset_;
  for (qint64 n = top_; n < LastNumber(); ++n) {
    y += HeightOf(n);
    if (y >= height) return false;
  }
  return y >= 0 && y + HeightOf(LastNumber()) <= height;
}

// Painting

void TConversationLog::paintEvent(QPaintEvent* event) {
  Settle();
  QPainter painter(viewport());
  const QPalette& colors = palette();
  painter.setPen(colors.color(QPalette::Text));
  const QRectF exposed = event->rect();
  // Spots compare by line and then by position, so from and to are in text order whichever way the
  // selection was dragged.
  const Spot from = std::min(anchor_, cursor_);
  const Spot to = std::max(anchor_, cursor_);
  const qreal space = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
  const int height = viewport()->height();
  qreal y = -offset_;
  qint64 n = top_;
  // Walks all lines in view, not just the exposed ones: lines outside the exposed area add their
  // height and stay cached, but are not drawn.
  for (; store_.Count() > 0 && n <= LastNumber() && y < height; ++n) {
    const Laid& laid = LayoutOf(n);
    if (y + laid.height > exposed.top() && y < exposed.bottom()) {
      QList<QTextLayout::FormatRange> selection;
      const bool selected = HasSelection() && n >= from.line && n <= to.line;
      if (selected) {
        QTextLayout::FormatRange range;
        range.start = n == from.line ? from.pos : 0;
        range.length = (n == to.line ? to.pos : int(laid.layout.text().size())) - range.start;
        // The highlight is passed along when drawing and is not stored in the layout, so changing
        // the selection needs a repaint but no new layout.
        range.format.setBackground(colors.brush(QPalette::Highlight));
        range.format.setForeground(colors.brush(QPalette::HighlightedText));
        selection.append(range);
      }
      laid.layout.draw(&painter, QPointF(kMargin, y), selection, exposed);
      if (selected && n < to.line && laid.layout.lineCount() > 0) {
        // The line's end is selected too: a space's width of highlight after it.
        const QTextLine last = laid.layout.lineAt(laid.layout.lineCount() - 1);
        painter.fillRect(QRectF(kMargin + last.x() + last.naturalTextWidth(), y + last.y(), space,
                                last.height()),
                         colors.brush(QPalette::Highlight));
      }
    }
    y += laid.height;
  }
  // After the loop n is one past the last line in view, hence n - 1.
  KeepOnlyLayouts(top_, n - 1);
}

void TConversationLog::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  viewport()->update();  // re-wrapped at the next paint, which lays out only what it shows
}

// Selection

TConversationLog::Spot TConversationLog::ClampedSpot(int line, int pos) const {
  if (store_.Count() == 0) return Spot{FirstNumber(), 0};
  const qint64 number = FirstNumber() + std::clamp<qint64>(line, 0, store_.Count() - 1);
  return Spot{number, std::clamp(pos, 0, int(ShownText(number).size()))};
}

TLogPosition TConversationLog::PositionOf(const Spot& spot) const {
  return TLogPosition{int(std::max<qint64>(spot.line - FirstNumber(), 0)), spot.pos};
}

void TConversationLog::SetSelection(int anchorLine, int anchorPos, int cursorLine, int cursorPos) {
  anchor_ = ClampedSpot(anchorLine, anchorPos);
  cursor_ = ClampedSpot(cursorLine, cursorPos);
  viewport()->update();
}

TLogPosition TConversationLog::SelectionStart() const {
  return PositionOf(std::min(anchor_, cursor_));
}

TLogPosition TConversationLog::SelectionEnd() const {
  return PositionOf(std::max(anchor_, cursor_));
}

// Cuts each line as paintEvent highlights it. It reads the shown text and not the layouts, so line
// breaks made by wrapping are not copied and lines out of view are included.
QString TConversationLog::SelectedText() const {
  if (!HasSelection()) return {};
  const Spot from = std::min(anchor_, cursor_);
  const Spot to = std::max(anchor_, cursor_);
  QStringList parts;
  for (qint64 n = from.line; n <= to.line; ++n) {
    const QString text = ShownText(n);
    const int begin = n == from.line ? from.pos : 0;
    const int end = n == to.line ? to.pos : int(text.size());
    parts.append(text.mid(begin, end - begin));
  }
  return parts.join(QLatin1Char('\n'));
}

void TConversationLog::SelectAll() {
  if (store_.Count() == 0) return;
  anchor_ = Spot{FirstNumber(), 0};
  cursor_ = Spot{LastNumber(), int(ShownText(LastNumber()).size())};
  viewport()->update();
}

void TConversationLog::Copy() {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

QMenu* TConversationLog::CreateContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copy =
      menu->addAction(MenuText("&Copy", QKeySequence::Copy), this, &TConversationLog::Copy);
  // The enabled states are fixed when the menu is made, so a menu should be created afresh each
  // time it is shown.
  copy->setEnabled(HasSelection());
  menu->addSeparator();
  QAction* all = menu->addAction(MenuText("Select All", QKeySequence::SelectAll), this,
                                 &TConversationLog::SelectAll);
  all->setEnabled(store_.Count() > 0);
  return menu;
}

void TConversationLog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());  // no nested event loop
}

// Mouse

TConversationLog::Spot TConversationLog::SpotAt(const QPointF& point) const {
  Settle();
  if (store_.Count() == 0) return Spot{FirstNumber(), 0};
  const qreal height = viewport()->height();
  qreal y = -offset_;
  // Needs no end condition: the test for LastNumber() makes the last line return at the latest.
  for (qint64 n = top_;; ++n) {
    const Laid& laid = LayoutOf(n);
    // Below the view counts as the end of the last line in view.
    if (point.y() < y + laid.height || n == LastNumber() || y + laid.height >= height) {
      // A point in the margin above the first line gives the start of that line; the next test
      // gives the end of the text for a point below the line.
      if (point.y() < y) return Spot{n, 0};
      if (point.y() >= y + laid.height) return Spot{n, int(laid.layout.text().size())};
      for (int i = 0; i < laid.layout.lineCount(); ++i) {
        const QTextLine line = laid.layout.lineAt(i);
        // The last row takes whatever point is left over, so a row is found even if the heights do
        // not add up exactly.
        if (point.y() - y < line.y() + line.height() || i == laid.layout.lineCount() - 1) {
          // Layouts are drawn kMargin to the right, so the margin is taken off before asking for
          // the character.
          return Spot{n, line.xToCursor(point.x() - kMargin)};
        }
      }
      return Spot{n, 0};
    }
    y += laid.height;
  }
}

void TConversationLog::SetCursorFromMouse(const QPointF& point) {
  cursor_ = SpotAt(point);
  viewport()->update();
}

void TConversationLog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const Spot spot = SpotAt(event->position());
  // With Shift held the old anchor stays, and the click extends the selection to the new place.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = spot;
  cursor_ = spot;
  dragging_ = true;
  dragPoint_ = event->position();
  viewport()->update();
}

void TConversationLog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  dragPoint_ = event->position();
  SetCursorFromMouse(dragPoint_);
  const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
  // The timer keeps scrolling while the mouse rests outside the view. Restarting it on each move
  // would put off its next tick again and again.
  if (outside && !autoScroll_.isActive()) autoScroll_.start(kAutoScrollMs, this);
  if (!outside) autoScroll_.stop();
}

void TConversationLog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  dragging_ = false;
  autoScroll_.stop();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Where the platform has a separate mouse selection, as X11 does, the text is offered there; the
  // ordinary clipboard changes only through Copy.
  if (HasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

// Widens the hit position in both directions over word characters: in "say hello now", position 6
// grows to 4 and 9, which selects "hello".
void TConversationLog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const Spot spot = SpotAt(event->position());
  const QString text = ShownText(spot.line);
  int begin = spot.pos;
  int end = spot.pos;
  while (begin > 0 && IsWordCharacter(text.at(begin - 1))) --begin;
  while (end < text.size() && IsWordCharacter(text.at(end))) ++end;
  if (begin == end && end < text.size()) ++end;  // not in a word: the character itself
  anchor_ = Spot{spot.line, begin};
  cursor_ = Spot{spot.line, end};
  // Moving on with the button held changes the selection by characters from the start of the word.
  dragging_ = true;
  dragPoint_ = event->position();
  viewport()->update();
}

void TConversationLog::timerEvent(QTimerEvent* event) {
  if (event->timerId() == frame_.timerId()) {
    // A QBasicTimer repeats until stopped; stopping it here makes it fire once for each batch of
    // lines.
    frame_.stop();
    viewport()->update();
    return;
  }
  if (event->timerId() != autoScroll_.timerId()) return QAbstractScrollArea::timerEvent(event);
  // Scrolls first and then looks up the cursor again, because the same mouse point now lies over
  // another line.
  ScrollBy(dragPoint_.y() < 0 ? -LineSpacing() : LineSpacing());
  SetCursorFromMouse(dragPoint_);
}

// Keys and wheel

void TConversationLog::keyPressEvent(QKeyEvent* event) {
  // Comparing with a standard key matches every key combination the platform binds to it.
  if (event == QKeySequence::Copy) return Copy();
  if (event == QKeySequence::SelectAll) return SelectAll();
  if (event == QKeySequence::MoveToStartOfDocument) return ScrollToTop();
  if (event == QKeySequence::MoveToEndOfDocument) return ScrollToEnd();
  const qreal line = LineSpacing();
  // A page is one row less than the view, so a row of context remains: 180 pixels for a view of
  // 200 and rows of 20. In a very low view it is still one row.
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
  // Devices that report exact pixels, such as many touchpads, scroll by those. Otherwise a usual
  // wheel notch is 120 units: with 3 lines per notch and rows of 20 pixels, it scrolls 60 pixels.
  // A positive delta means up, hence the minus signs.
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    ScrollBy(-pixels.y());
  } else {
    ScrollBy(-event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * LineSpacing());
  }
  // Accepted even when the log cannot scroll further, so the wheel does not pass on to a parent
  // widget.
  event->accept();
}

// Encoding, colour and font

void TConversationLog::SetPeerEncoding(const TCodePage& codePage) {
  peer_ = codePage;
  ++revision_;
  // The same bytes may give text of another length in the new encoding, so old positions would no
  // longer fit.
  anchor_ = cursor_ = Spot{FirstNumber(), 0};
  following_ = true;
  ForgetLayouts();
}

void TConversationLog::ApplyTextColor(const QColor& color) {
  QPalette colors = palette();
  // The disabled group is left alone, so a disabled log keeps the palette's own colour. The
  // palette change reaches changeEvent, which repaints.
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
  // Reads the application's palette and not the log's own, whose text colour may already have been
  // replaced.
  ApplyTextColor(QApplication::palette().color(QPalette::Active, QPalette::WindowText));
}

QColor TConversationLog::TextColor() const {
  return palette().color(QPalette::Active, QPalette::Text);
}

void TConversationLog::SetPointSize(int points) {
  // Only the size is set on this control; face, character set and style stay inherited.
  QFont sized;
  sized.setPointSize(points);
  // A changed font comes back as FontChange in changeEvent, which drops the layouts made with the
  // old size.
  setFont(sized);
}

bool TConversationLog::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // These keys are the log's while it has the focus, even if the window binds them.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
        key == QKeySequence::MoveToStartOfDocument || key == QKeySequence::MoveToEndOfDocument) {
      // Accepting the override makes Qt deliver the key as an ordinary key press to keyPressEvent
      // instead of running the window's shortcut.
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
  // A font change alters wrapping and heights, so the layouts must go; colours are applied when
  // drawing, so a palette change needs only a repaint.
  if (event->type() == QEvent::FontChange) ForgetLayouts();
  if (event->type() == QEvent::PaletteChange) viewport()->update();
}
