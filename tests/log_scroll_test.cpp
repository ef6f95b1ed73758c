#include <gtest/gtest.h>

#include <QFont>

#include "LineLayouts.h"
#include "LogScroll.h"
#include "LogStore.h"
#include "LogText.h"

namespace {

constexpr qreal kMargin = TLogScroll::kMargin;

// Lines of one row each (a wide width), in a view ten and a half rows high.
class LogScrollTest : public ::testing::Test {
 protected:
  explicit LogScrollTest(qsizetype maxLines = TLogStore::kDefaultMaxLines)
      : store(maxLines, TLogStore::kDefaultMaxBytes) {
    layouts.Fit(QFont(), 2000);
  }

  void Add(int count) {
    for (int i = 0; i < count; ++i) store.Append(TLogLine().Own("line"));
  }
  // The height of a row, measured apart so that it lays out none of the lines here, the
  // view's height, and the bottom of the last line.
  static qreal Row() {
    TLogStore one;
    one.Append(TLogLine().Own("line"));
    const TCodePage utf8(TEncoding::Utf8);
    const TShownLines shown(one, utf8);
    TLineLayouts measured(shown);
    measured.Fit(QFont(), 2000);
    return measured.Height(0);
  }
  static qreal ViewHeight() { return 10.5 * Row() + 2 * kMargin; }
  qreal LastBottom() {
    qreal y = scroll.TopY();
    for (qint64 n = scroll.Top(); n <= lines.Last(); ++n) y += layouts.Height(n);
    return y;
  }

  TLogStore store;
  TCodePage peer{TEncoding::Utf8};
  TShownLines lines{store, peer};
  TLineLayouts layouts{lines};
  TLogScroll scroll{lines, layouts};
};

TEST_F(LogScrollTest, FollowsTheEndAndAShortLogFromTheTop) {
  scroll.Settle(100);
  EXPECT_TRUE(scroll.Following());
  EXPECT_TRUE(scroll.LastLineInView(100));  // nothing kept
  EXPECT_EQ(scroll.TopY(), kMargin);

  Add(3);
  scroll.Settle(ViewHeight());
  EXPECT_EQ(scroll.Top(), lines.First());
  EXPECT_EQ(scroll.TopY(), kMargin);
  EXPECT_TRUE(scroll.LastLineInView(ViewHeight()));

  Add(30);
  scroll.Settle(ViewHeight());
  EXPECT_TRUE(scroll.Following());
  EXPECT_DOUBLE_EQ(LastBottom(), ViewHeight() - kMargin);  // the end on the bottom margin
  EXPECT_EQ(scroll.Top(), lines.Last() - 10);              // and half a row of the line above
  EXPECT_DOUBLE_EQ(scroll.TopY(), kMargin - Row() / 2);
  EXPECT_TRUE(scroll.LastLineInView(ViewHeight()));
}

TEST_F(LogScrollTest, AViewThatGrowsPastTheEndFollowsItAgain) {
  Add(30);
  scroll.Settle(ViewHeight());
  scroll.ScrollBy(-5 * Row(), ViewHeight());
  EXPECT_FALSE(scroll.Following());
  EXPECT_FALSE(scroll.LastLineInView(ViewHeight()));
  EXPECT_LE(layouts.Kept(), 12);  // only the lines in view keep their layouts
  const qint64 top = scroll.Top();

  // A little taller: the place stays.
  scroll.Settle(ViewHeight() + 2 * Row());
  EXPECT_FALSE(scroll.Following());
  EXPECT_EQ(scroll.Top(), top);

  // Tall enough for the end: the end decides, and a new line is followed.
  scroll.Settle(ViewHeight() + 6 * Row());
  EXPECT_TRUE(scroll.Following());
  Add(1);
  scroll.Settle(ViewHeight() + 6 * Row());
  EXPECT_DOUBLE_EQ(LastBottom(), ViewHeight() + 6 * Row() - kMargin);
}

class LogScrollDroppingTest : public LogScrollTest {
 protected:
  LogScrollDroppingTest() : LogScrollTest(20) {}
};

// Scrolled up to lines that are then dropped, the view stands at the first kept line.
TEST_F(LogScrollDroppingTest, LinesDroppedAboveTheViewLeaveItAtTheFirstKeptLine) {
  Add(20);
  scroll.Settle(ViewHeight());
  scroll.ToTop();
  scroll.Settle(ViewHeight());
  ASSERT_EQ(scroll.Top(), 0);
  scroll.ScrollBy(3 * Row() + kMargin, ViewHeight());
  ASSERT_EQ(scroll.Top(), 3);
  ASSERT_DOUBLE_EQ(scroll.TopY(), 0);
  const qreal y = scroll.TopY();

  Add(2);  // lines 0 and 1 go: the place stays
  scroll.Settle(ViewHeight());
  EXPECT_EQ(scroll.Top(), 3);
  EXPECT_DOUBLE_EQ(scroll.TopY(), y);

  Add(5);  // lines up to 6 go, the top line with them
  scroll.Settle(ViewHeight());
  EXPECT_FALSE(scroll.Following());
  EXPECT_EQ(scroll.Top(), lines.First());
  EXPECT_EQ(lines.First(), 7);
  EXPECT_EQ(scroll.TopY(), kMargin);
}

}  // namespace
