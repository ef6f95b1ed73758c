/*
 * Tests the conversation log widget: lines go in as pieces of own and peer text, and come back as
 * exact bytes, as shown text and as painted pixels. Tests of stored bytes and shown text use a
 * bare widget, while those of painting, scrolling, the mouse and the clipboard use a fixture that
 * puts the log on screen with known colours. Expected scroll positions and layout counts are
 * derived from the font's line spacing, so they hold for different fonts. Laziness is checked
 * through the widget's own counters of layouts made, layouts cached and lines painted, read before
 * and after a step.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "ConversationLog.h"
#include "LogAccessible.h"
#include "LogText.h"
#include "Wait.h"

namespace {

// Ten bytes for five characters, two bytes each. They are not valid UTF-8, so the same bytes show
// differently under the two peer encodings.
const QByteArray kHelloSjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは

TLogLine Own(const QByteArray& utf8) {
  return TLogLine().Own(utf8);
}

// A log on the screen, painted once, with plain colours: black text on white, selections
// blue with white text.
class ShownLog : public ::testing::Test {
 protected:
  // The colours are set before the first paint, as the pixel tests look for them by value. EXPECT
  // is used because googletest's ASSERT macros cannot be used in a constructor.
  explicit ShownLog(QSize size = QSize(200, 100)) {
    QPalette colors = log.palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Highlight, QColor(0, 0, 255));
    colors.setColor(QPalette::HighlightedText, Qt::white);
    log.setPalette(colors);
    log.SetTextColor(Qt::black);
    log.resize(size);
    log.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&log));
  }

  // The numbering restarts at 0 on each call, so a second call repeats the texts of the first.
  void AddNumbered(int count) {
    for (int i = 0; i < count; ++i) log.AddLogLine(Own("line " + QByteArray::number(i)));
  }
  // How many lines of text fit in the view, plus the two cut at its edges.
  int RowsInView() const {
    // The cast drops the fraction: a viewport 96 high with a line spacing of 15 gives int(6.4) + 2
    // = 8. Tests use the result mainly as an upper limit, so it may be too high but must not be
    // too low.
    return int(log.viewport()->height() / QFontMetricsF(log.font()).lineSpacing()) + 2;
  }
  // The centre of character pos of the first wrapped row of a line that starts at rowTop.
  QPoint At(const QString& textBefore, qreal rowTop) const {
    const QFontMetricsF metrics(log.font());
    // The 4 is the margin beside the text, and the extra pixel puts the point just past the end of
    // textBefore. At("hel", 4) on "hello world" therefore hits position 3, between the two l's.
    return QPoint(4 + int(metrics.horizontalAdvance(textBefore)) + 1,
                  int(rowTop + metrics.lineSpacing() / 2));
  }

  TConversationLog log;
};

// The rows of the view's image in which some pixel has colour (within a tolerance).
QList<int> RowsWith(const QImage& image, const QColor& color) {
  QList<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Each channel may be up to 39 off, so the slightly blended pixels of smoothed glyphs still
      // count, while white and pure blue stay apart: their red values differ by 255.
      if (std::abs(pixel.red() - color.red()) < 40 &&
          std::abs(pixel.green() - color.green()) < 40 &&
          std::abs(pixel.blue() - color.blue()) < 40) {
        // One match is enough for a row, so the list is ascending and holds no row twice.
        rows.append(y);
        break;
      }
    }
  }
  return rows;
}

TEST(ConversationLog, SavesEveryLineWithCrLf) {
  TConversationLog log;
  EXPECT_EQ(log.Bytes(), QByteArray());
  for (const char* line : {"a", "b", "c"}) log.AddLogLine(Own(line));
  // The last line gets its CR LF too: 3 lines * (1 + 2) bytes = 9. An empty log has no line end at
  // all.
  EXPECT_EQ(log.Bytes(), QByteArray("a\r\nb\r\nc\r\n"));
  EXPECT_EQ(log.Bytes().size(), 9);
}

TEST(ConversationLog, KeepsPeerBytesExactlyAndShowsOwnTextsRight) {
  TConversationLog log;
  // 0xff and 0xfe never occur in UTF-8, and 0x82 is a continuation byte with nothing before it. A
  // round trip through QString would turn them into replacement marks, so the comparison of bytes
  // below would notice it.
  const QByteArray invalid = "\xff\xfe\x82";
  const TLogLine first = TLogLine().Peer(kHelloSjis).Own("さんが入室しました。");
  const TLogLine second = TLogLine().Own("<").Peer(invalid).Own("> ").Peer("x");
  log.AddLogLine(first);
  log.AddLogLine(second);
  ASSERT_EQ(log.LineCount(), 2);
  EXPECT_EQ(log.Line(0), first);  // the pieces come back as they were added
  EXPECT_EQ(log.Line(1), second);
  // The locale of the tests is UTF-8, so the own texts are saved as written.
  EXPECT_EQ(log.Bytes(), kHelloSjis + "さんが入室しました。\r\n<" + invalid + "> x\r\n");
  const QStringList shown = log.toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].endsWith(QString::fromUtf8("さんが入室しました。")))
      << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(QChar(0xFFFD)));  // Shift_JIS read as UTF-8
  EXPECT_TRUE(shown[1].startsWith(QLatin1Char('<')));
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("> x")));
  EXPECT_EQ(log.ShownLine(1), shown[1]);
}

TEST(ConversationLog, ShowsPeersInTheChosenEncodingWithoutChangingTheBytes) {
  TConversationLog log;
  log.AddLogLine(TLogLine().Own("<").Peer(kHelloSjis).Own("> ").Peer(kHelloSjis));
  log.AddLogLine(Own("Information: さんが退室しました。"));
  // Taken before the encoding changes, so the later comparisons show that switching it rewrites
  // nothing that was stored.
  const QByteArray saved = log.Bytes();

  log.SetPeerEncoding(TCodePage(TEncoding::ShiftJis));
  EXPECT_EQ(log.PeerEncoding().Encoding(), TEncoding::ShiftJis);
  EXPECT_EQ(log.toPlainText(), QString::fromUtf8("<こんにちは> こんにちは\n"
                                                 "Information: さんが退室しました。"));
  log.AddLogLine(TLogLine().Peer(kHelloSjis));
  EXPECT_TRUE(log.toPlainText().endsWith(QString::fromUtf8("\nこんにちは")));
  EXPECT_EQ(log.Bytes(), saved + kHelloSjis + "\r\n");

  log.SetPeerEncoding(TCodePage(TEncoding::Utf8));
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));
  EXPECT_EQ(log.LineCount(), 3);
  // Three lines have two separators: the shown text has no newline after its last line, unlike the
  // saved bytes.
  EXPECT_EQ(log.toPlainText().count(QLatin1Char('\n')), 2);
  EXPECT_EQ(log.Bytes(), saved + kHelloSjis + "\r\n");
}

TEST_F(ShownLog, NewLineEndsTheSelectionAndComesIntoView) {
  AddNumbered(50);
  // The selection and the scroll to the top are both set up and asserted first; otherwise the
  // checks after the new line could pass without anything having changed.
  log.SetSelection(0, 0, 1, 3);
  log.ScrollToTop();
  ASSERT_TRUE(log.HasSelection());
  ASSERT_EQ(log.FirstVisibleLine(), 0);
  ASSERT_FALSE(log.LastLineInView());

  log.AddLogLine(Own("the newest line"));
  EXPECT_FALSE(log.HasSelection());
  EXPECT_TRUE(log.LastLineInView());
  EXPECT_GT(log.FirstVisibleLine(), 50 - RowsInView());
  log.repaint();
  EXPECT_TRUE(log.LastLineInView());  // painting keeps it there
}

TEST_F(ShownLog, IsReadOnlyWrappedAtItsWidthAndWithoutScrollBars) {
  // Tall enough to leave room for many wrapped rows, which the distance between the first and last
  // inked row then measures.
  log.resize(200, 400);
  EXPECT_TRUE(log.isReadOnly());
  EXPECT_EQ(log.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(log.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(log.verticalScrollBar()->isVisible());
  EXPECT_FALSE(log.horizontalScrollBar()->isVisible());

  // One word far wider than the view, then words: both wrap inside the view's width.
  log.AddLogLine(Own(QByteArray(80, 'W')));
  log.AddLogLine(Own("several short words that together are much wider than the view"));
  const QImage image = log.viewport()->grab().toImage();
  const QList<int> ink = RowsWith(image, Qt::black);
  ASSERT_FALSE(ink.isEmpty());
  const qreal line = QFontMetricsF(log.font()).lineSpacing();
  EXPECT_GT(ink.last() - ink.first(), 5 * line);  // at least six rows of text
  // Ink in the rightmost pixel column would mean that a row runs to the edge of the view or beyond
  // it instead of wrapping before it.
  for (int y = 0; y < image.height(); ++y) {
    EXPECT_EQ(image.pixelColor(image.width() - 1, y), QColor(Qt::white)) << "row " << y;
  }
}

TEST_F(ShownLog, PaintsWithThePalettesTextAndSelectionColours) {
  log.AddLogLine(Own("some text"));
  log.SetTextColor(QColor(255, 0, 0));
  // The inactive colour group must follow as well, or the text would change colour when the window
  // loses activation.
  EXPECT_EQ(log.palette().color(QPalette::Inactive, QPalette::Text), QColor(255, 0, 0));
  QImage image = log.viewport()->grab().toImage();
  EXPECT_FALSE(RowsWith(image, QColor(255, 0, 0)).isEmpty());
  EXPECT_TRUE(RowsWith(image, QColor(0, 0, 255)).isEmpty());

  log.SelectAll();
  image = log.viewport()->grab().toImage();
  EXPECT_FALSE(RowsWith(image, QColor(0, 0, 255)).isEmpty());  // the highlight
  EXPECT_TRUE(RowsWith(image, QColor(255, 0, 0)).isEmpty());   // selected text is not red
}

// One long line and what should be seen of it: peer is the encoding chosen before the line is
// added, and shown is the expected text including the mark, if any. The name becomes part of the
// test's name.
struct CapCase {
  const char* name;
  TLogLine line;
  TEncoding peer;
  QString shown;
};

class ConversationLogCap : public ::testing::TestWithParam<CapCase> {};

// At most kShownCharacters of a line are shown, then " …"; the bytes stay whole.
TEST_P(ConversationLogCap, ShowsTheStartOfALongLineAndKeepsItsBytes) {
  const CapCase& c = GetParam();
  TConversationLog log;
  log.SetPeerEncoding(TCodePage(c.peer));
  log.AddLogLine(c.line);
  log.AddLogLine(Own("next"));
  // Comparing the sizes first makes a cut that is off by one show up as two numbers, ahead of two
  // texts of thousands of characters.
  EXPECT_EQ(log.ShownLine(0).size(), c.shown.size());
  EXPECT_EQ(log.ShownLine(0), c.shown);
  EXPECT_EQ(log.toPlainText(), c.shown + "\nnext");
  EXPECT_EQ(log.Line(0), c.line);
  EXPECT_EQ(log.Bytes(), c.line.Bytes() + "\r\nnext\r\n");
}

// Written out here rather than taken from kMoreMark, so a changed mark fails these cases. It is
// two UTF-16 units long.
const QString kMore = QString::fromUtf8(" …");
QString Repeated(const char* utf8, qsizetype times) {
  return QString::fromUtf8(utf8).repeated(times);
}

// The cap counts UTF-16 units of the whole line, not bytes and not units per piece. "<" takes one,
// leaving 8191 for the p's. In the piece-end case the empty piece adds nothing, and it is "more"
// that brings the mark. For Shift_JIS, 8192 / 5 = 1638 whole greetings make 8190 characters, and
// two more fill the cap. With the emoji, 1 + 2 * 4095 = 8191 units are shown: another would end at
// 8193, so the text stops one short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationLogCap,
    ::testing::Values(
        CapCase{"ExactlyTheCapHasNoMark", Own(QByteArray(8192, 'a')), TEncoding::Utf8,
                Repeated("a", 8192)},
        CapCase{"OneMore", Own(QByteArray(8193, 'a')), TEncoding::Utf8,
                Repeated("a", 8192) + kMore},
        CapCase{"CutInsideAPeerPiece",
                TLogLine().Own("<").Peer(QByteArray(9000, 'p')).Own("> ").Peer("tail"),
                TEncoding::Utf8, "<" + Repeated("p", 8191) + kMore},
        CapCase{"CapReachedAtAPieceEnd",
                TLogLine().Own(QByteArray(8192, 'o')).Peer("").Peer("more"), TEncoding::Utf8,
                Repeated("o", 8192) + kMore},
        CapCase{"ThreeByteCharacters", Own(QByteArray("あ").repeated(9000)), TEncoding::Utf8,
                Repeated("あ", 8192) + kMore},
        CapCase{"ShiftJisPeer", TLogLine().Peer(kHelloSjis.repeated(2000)), TEncoding::ShiftJis,
                Repeated("こんにちは", 8192 / 5) + QString::fromUtf8("こん") + kMore},
        CapCase{"InvalidBytesAreOneMarkEach", TLogLine().Peer(QByteArray(9000, '\xff')),
                TEncoding::Utf8, QString(8192, QChar(0xFFFD)) + kMore},
        // An emoji is two UTF-16 units: the cut never halves one.
        CapCase{"NoHalfSurrogatePair", Own("a" + QByteArray("😀").repeated(5000)), TEncoding::Utf8,
                "a" + Repeated("😀", 4095) + kMore}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of megabytes is shown and painted in a bounded time, and kept whole. Two such
// lines pass the 16 MiB bound, so each one drops the one before.
TEST_F(ShownLog, EightMebibyteLinePaintsInBoundedTime) {
  // The integer divisions leave the second and third texts just under 8 MiB, at 8388605 and
  // 8388606 bytes. It is the four bytes of "<a> " on both lines that take this pair to 16777219,
  // past the bound of 16777216.
  const QList<std::pair<const char*, QByteArray>> lines = {
      {"one word", QByteArray(8 << 20, 'x')},
      {"words", QByteArray("word ").repeated((8 << 20) / 5)},
      {"three-byte characters", QByteArray("あ").repeated((8 << 20) / 3)},
  };
  for (const auto& [name, bytes] : lines) {
    log.AddLogLine(TLogLine().Own("<a> ").Peer(bytes));
    QElapsedTimer timer;
    timer.start();
    // repaint() paints before it returns, so the timer covers layout and painting in full; adding
    // the line happened before the timer started.
    log.repaint();
    const qint64 ms = timer.elapsed();
    EXPECT_LT(ms, 200) << name;
    EXPECT_TRUE(log.ShownLine(log.LineCount() - 1).endsWith(kMoreMark)) << name;
    EXPECT_EQ(log.ShownLine(log.LineCount() - 1).size(), kShownCharacters + kMoreMark.size());
    EXPECT_EQ(log.Line(log.LineCount() - 1).Bytes(), "<a> " + bytes) << name;
    std::cout << "[          ] painting an 8 MiB line of " << name << ": " << ms << " ms\n";
  }
  // Each line pushed out the one before, so only the third is left, whole.
  ASSERT_EQ(log.LineCount(), 1);
  EXPECT_EQ(log.Bytes(), "<a> " + lines[2].second + "\r\n");
}

// Past the bounds the oldest lines leave the store, the view and the saved bytes.
TEST(ConversationLog, DropsTheOldestLinesPastItsBounds) {
  // The arguments are the parent, the most lines and the most bytes. Here the byte limit is far
  // out of reach, so only the line limit acts; byBytes below turns this round.
  TConversationLog byLines(nullptr, 3, 1000);
  for (const char* line : {"a", "b", "c", "d", "e"}) byLines.AddLogLine(Own(line));
  EXPECT_EQ(byLines.LineCount(), 3);
  EXPECT_EQ(byLines.toPlainText(), "c\nd\ne");
  EXPECT_EQ(byLines.Bytes(), "c\r\nd\r\ne\r\n");
  // Indexes count from the oldest line still kept, so they shift when lines are dropped.
  EXPECT_EQ(byLines.Line(0).Bytes(), "c");

  TConversationLog byBytes(nullptr, 1000, 10);
  for (const char* line : {"aaaa", "bbbb", "cccc"}) byBytes.AddLogLine(Own(line));
  // Two lines make 4 + 4 = 8 bytes and fit in 10; the third makes 12, so the oldest goes. The line
  // ends written on saving are not part of this sum, since with them two lines would already be
  // 12.
  EXPECT_EQ(byBytes.toPlainText(), "bbbb\ncccc");
  EXPECT_EQ(byBytes.Bytes(), "bbbb\r\ncccc\r\n");
}

TEST(ConversationLog, TheDefaultBoundsLeaveABusyDayWhole) {
  TConversationLog log;
  // 10,000 lines of 100 bytes are 1,000,000 bytes, well inside both default bounds checked below.
  for (int i = 0; i < 10'000; ++i) log.AddLogLine(Own(QByteArray(100, 'x')));
  EXPECT_EQ(log.LineCount(), 10'000);
  EXPECT_EQ(TLogStore::kDefaultMaxLines, 200'000);
  EXPECT_EQ(TLogStore::kDefaultMaxBytes, 16 << 20);
}

// Adding lays out nothing: many lines added in one go are laid out at the next paint, and
// only the ones in view; a resize re-wraps only those too.
TEST_F(ShownLog, AddingLaysOutNothingAndAPaintOnlyTheLinesInView) {
  AddNumbered(10);
  // Settles the layouts of the first lines, so that the counter read next changes only through
  // what follows.
  log.repaint();
  const qint64 before = log.LayoutsMade();
  QElapsedTimer timer;
  timer.start();
  // The event loop does not run during this call, so no paint event can come in between and lay
  // out lines.
  AddNumbered(100'000);
  const qint64 addMs = timer.elapsed();
  EXPECT_EQ(log.LayoutsMade(), before);
  EXPECT_LT(addMs, 5000);
  std::cout << "[          ] 100000 lines added in " << addMs << " ms\n";

  log.repaint();
  EXPECT_LE(log.LayoutsMade() - before, RowsInView());
  EXPECT_LE(log.CachedLayouts(), RowsInView());
  EXPECT_TRUE(log.LastLineInView());

  const qint64 beforeResize = log.LayoutsMade();
  log.resize(300, 160);
  log.repaint();
  // RowsInView() is asked again after the resize, so the limit follows the new height.
  EXPECT_LE(log.LayoutsMade() - beforeResize, RowsInView());
  EXPECT_TRUE(log.LastLineInView());

  // Lines that left the view do not keep their layouts.
  log.ScrollToTop();
  log.repaint();
  EXPECT_EQ(log.FirstVisibleLine(), 0);
  EXPECT_LE(log.CachedLayouts(), RowsInView());
}

// Lines that come together are shown together: however many a turn of the event loop
// adds, they cost one paint of the lines in view, not one each.
TEST_F(ShownLog, ManyLinesInOneTurnArePaintedOnce) {
  log.AddLogLine(Own("first"));
  ASSERT_TRUE(WaitUntil([&] { return log.LinesPainted() > 0; }));
  // Lets paints still pending from the first line finish, so they are not counted as part of the
  // burst.
  SpinFor(std::chrono::milliseconds(50));
  const qint64 before = log.LinesPainted();
  AddNumbered(200);
  ASSERT_TRUE(WaitUntil([&] { return log.LinesPainted() > before; }));
  // The wait above ends at the first paint. This pause gives any further paint time to happen and
  // be counted; without it, one paint per line could go unnoticed.
  SpinFor(std::chrono::milliseconds(50));
  EXPECT_LE(log.LinesPainted() - before, RowsInView());
  EXPECT_TRUE(log.LastLineInView());
}

TEST_F(ShownLog, KeysAndTheWheelScrollWithoutScrollBars) {
  AddNumbered(100);
  EXPECT_TRUE(log.LastLineInView());
  log.setFocus();
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(log.FirstVisibleLine(), 0);
  for (int i = 0; i < 10; ++i) QTest::keyClick(&log, Qt::Key_Down);
  // Ten presses move about ten rows. The range leaves room for the margin at the top and for a row
  // that is only partly in view, while the single step up below must be exact.
  EXPECT_GE(log.FirstVisibleLine(), 8);
  EXPECT_LE(log.FirstVisibleLine(), 10);
  const int afterDown = log.FirstVisibleLine();
  QTest::keyClick(&log, Qt::Key_Up);
  EXPECT_EQ(log.FirstVisibleLine(), afterDown - 1);

  QTest::keyClick(&log, Qt::Key_PageDown);
  // Measured from afterDown - 1, because the Up key has moved the view back by one line.
  const int page = log.FirstVisibleLine() - (afterDown - 1);
  // RowsInView() counts up to two rows too many, and a page may keep a little of the previous one
  // in sight. With 8 rows that allows a page of 4 to 8 lines.
  EXPECT_GE(page, RowsInView() - 4);
  EXPECT_LE(page, RowsInView());
  QTest::keyClick(&log, Qt::Key_PageUp);
  EXPECT_EQ(log.FirstVisibleLine(), afterDown - 1);

  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(log.LastLineInView());
  QTest::keyClick(&log, Qt::Key_PageUp);
  EXPECT_FALSE(log.LastLineInView());
  // One page up needs only one page down to return; the other two press against the end.
  for (int i = 0; i < 3; ++i) QTest::keyClick(&log, Qt::Key_PageDown);
  EXPECT_TRUE(log.LastLineInView());  // never past the end
  const int atEnd = log.FirstVisibleLine();
  QTest::keyClick(&log, Qt::Key_Down);
  EXPECT_EQ(log.FirstVisibleLine(), atEnd);

  const QPointF middle = log.viewport()->rect().center();
  // An angle delta of 120 is one notch of an ordinary wheel, and a positive value scrolls towards
  // the start. With wheelScrollLines() at 3, the first visible line should move back by 2 to 4.
  QWheelEvent up(middle, log.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(log.viewport(), &up);
  const int lines = QApplication::wheelScrollLines();
  EXPECT_GE(atEnd - log.FirstVisibleLine(), lines - 1);
  EXPECT_LE(atEnd - log.FirstVisibleLine(), lines + 1);
  EXPECT_FALSE(log.LastLineInView());

  log.ScrollToTop();
  QTest::keyClick(&log, Qt::Key_PageUp);
  EXPECT_EQ(log.FirstVisibleLine(), 0);  // never before the start
}

TEST(ConversationLog, TabMovesTheFocusOnAndTypingChangesNothing) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // The log and the edit box are children of window, which deletes them; window itself lives on
  // the stack.
  auto* inWindow = new TConversationLog(&window);
  auto* next = new QLineEdit(&window);
  layout->addWidget(inWindow);
  layout->addWidget(next);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  inWindow->AddLogLine(Own("text"));
  // hasFocus() is true only in the active window, so the window is activated before the focus is
  // set.
  window.activateWindow();
  inWindow->setFocus();
  ASSERT_TRUE(inWindow->hasFocus());
  QTest::keyClicks(inWindow, "typed");
  EXPECT_EQ(inWindow->toPlainText(), "text");
  QTest::keyClick(inWindow, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  EXPECT_EQ(inWindow->toPlainText(), "text");
}

TEST_F(ShownLog, CopiesTheSelectionAsTextWithKeysAndTheMenu) {
  AddNumbered(3);
  log.setFocus();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A known text in the clipboard tells "nothing was copied" apart from "an empty text was
  // copied".
  clipboard->setText("before");
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "before");  // nothing selected, nothing copied

  log.SetSelection(0, 2, 2, 4);  // from "ne 0" to "line"
  EXPECT_EQ(log.SelectionStart(), (TLogPosition{0, 2}));
  EXPECT_EQ(log.SelectionEnd(), (TLogPosition{2, 4}));
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "ne 0\nline 1\nline");

  log.SetSelection(2, 99, 1, 2);  // backwards and past the end: clamped
  EXPECT_EQ(log.SelectedText(), "ne 1\nline 2");

  QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log.SelectedText(), "line 0\nline 1\nline 2");

  // The caller owns the menu, as it is made without a parent here.
  std::unique_ptr<QMenu> menu(log.CreateContextMenu(nullptr));
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_TRUE(items[0]->text().startsWith("&Copy\t"));
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_TRUE(items[2]->text().startsWith("Select All\t"));
  clipboard->setText("before");
  items[0]->trigger();
  EXPECT_EQ(clipboard->text(), "line 0\nline 1\nline 2");

  log.SetSelection(1, 1, 1, 1);
  EXPECT_FALSE(log.HasSelection());
  // Whether Copy is enabled is checked on a new menu, made after the selection was emptied. The
  // list in items belongs to the old one, so the actions are fetched again.
  menu.reset(log.CreateContextMenu(nullptr));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  menu->actions()[2]->trigger();
  EXPECT_EQ(log.SelectedText(), "line 0\nline 1\nline 2");
}

TEST_F(ShownLog, TheMouseSelectsByDragShiftClickAndDoubleClick) {
  log.AddLogLine(Own("hello world"));
  log.AddLogLine(Own("second line"));
  log.repaint();
  ASSERT_EQ(log.FirstVisibleLine(), 0);
  const qreal row = QFontMetricsF(log.font()).lineSpacing();
  const qreal firstTop = 4;  // the margin above the first line
  QWidget* view = log.viewport();

  // The press anchors the selection at character 3 of the first line and the drag ends at
  // character 3 of the second, which gives "lo world" and "sec".
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, At("hel", firstTop));
  QTest::mouseMove(view, At("sec", firstTop + row));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, At("sec", firstTop + row));
  EXPECT_EQ(log.SelectedText(), "lo world\nsec");

  // Shift keeps the anchor from the drag and moves only the other end, to character 8 of the
  // second line.
  QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, At("second l", firstTop + row));
  EXPECT_EQ(log.SelectedText(), "lo world\nsecond l");

  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, At("he", firstTop));
  EXPECT_FALSE(log.HasSelection());

  // Character 8 lies inside "world", which spans 6 to 11; the whole word is taken, not just the
  // part after the click.
  QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, At("hello wo", firstTop));
  EXPECT_EQ(log.SelectedText(), "world");
}

// The window's log is empty at start: a double click there has no line to read.
TEST_F(ShownLog, ADoubleClickOnAnEmptyLogSelectsNothing) {
  QTest::mouseDClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, At("", 4));
  EXPECT_FALSE(log.HasSelection());
  log.AddLogLine(Own("after"));
  // The same gesture must work once there is a line, so the double click on nothing may not leave
  // the widget in a state that blocks it.
  QTest::mouseDClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, At("af", 4));
  EXPECT_EQ(log.SelectedText(), "after");
}

TEST_F(ShownLog, DraggingBelowTheViewScrollsAndExtendsTheSelection) {
  AddNumbered(200);
  log.ScrollToTop();
  log.repaint();
  QWidget* view = log.viewport();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, At("li", 4));
  // The pointer stops 10 pixels below the view with the button held. No further move is sent, so
  // the scrolling that follows must go on by itself while WaitUntil runs the event loop.
  QTest::mouseMove(view, QPoint(20, view->height() + 10));
  EXPECT_TRUE(WaitUntil([&] { return log.FirstVisibleLine() >= 3; }));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(20, view->height() + 10));
  const int first = log.FirstVisibleLine();
  // Time enough for another scroll step to show if the release had not stopped it.
  SpinFor(std::chrono::milliseconds(150));
  EXPECT_EQ(log.FirstVisibleLine(), first);  // the release ends it
  EXPECT_EQ(log.SelectionStart(), (TLogPosition{0, 2}));
  EXPECT_GE(log.SelectionEnd().line, first + 3);
  EXPECT_LE(log.CachedLayouts(), RowsInView());
}

TEST(ConversationLog, AnswersAssistiveTechnologyAsReadOnlyText) {
  InstallLogAccessibility();  // as the main window's design does
  TConversationLog log;
  log.AddLogLine(Own("first"));
  log.AddLogLine(TLogLine().Own("<").Peer("bob").Own("> hi"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&log);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().readOnly);
  EXPECT_TRUE(accessible->state().multiLine);
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  // The lines are joined by one newline: 5 + 1 + 8 = 14. The second line therefore starts at
  // offset 6, and "<bob>" covers 6 to 11.
  EXPECT_EQ(text->characterCount(), 14);
  EXPECT_EQ(text->text(0, 14), "first\n<bob> hi");
  EXPECT_EQ(text->text(6, 11), "<bob>");
  EXPECT_EQ(text->selectionCount(), 0);

  log.SetSelection(1, 1, 1, 4);
  ASSERT_EQ(text->selectionCount(), 1);
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(end, 10);

  // The way back from offsets to lines: 3 and 4 are "st", 5 is the newline, and 6 and 7 are "<b".
  text->setSelection(0, 3, 8);
  EXPECT_EQ(log.SelectedText(), "st\n<b");
  log.AddLogLine(Own("new"));  // the text follows the log
  // 14 + 1 newline + 3 = 18. The interface obtained before the line was added must report it, not
  // the text as it was then.
  EXPECT_EQ(text->characterCount(), 18);
  EXPECT_EQ(text->text(14, 18), "\nnew");
  EXPECT_EQ(accessible->text(QAccessible::Value), log.toPlainText());
}

}  // namespace
