#include <gtest/gtest.h>

#include <QFont>

#include "LineLayouts.h"
#include "LogStore.h"
#include "LogText.h"

namespace {

QFont Sized(int points) {
  QFont font;
  font.setPointSize(points);
  return font;
}

// Three lines: one of words that wrap in a narrow width, one short, one empty.
class LineLayoutsTest : public ::testing::Test {
 protected:
  LineLayoutsTest() {
    for (const char* text : {"several short words that wrap in a narrow view", "short", ""}) {
      store.Append(TLogLine().Own(text));
    }
  }

  TLogStore store;
  TCodePage peer{TEncoding::Utf8};
  TShownLines lines{store, peer};
  TLineLayouts layouts{lines};
};

TEST_F(LineLayoutsTest, KeepsEachLayoutUntilTheFontOrTheWidthChanges) {
  layouts.Fit(Sized(10), 100);
  const qreal row = layouts.Height(1);
  const qreal narrow = layouts.Height(0);
  EXPECT_GT(row, 0);
  EXPECT_GE(narrow, 3 * row);         // wrapped into rows
  EXPECT_EQ(layouts.Height(2), row);  // an empty line is one row high
  EXPECT_EQ(layouts.Made(), 3);
  EXPECT_EQ(layouts.Kept(), 3);

  // Asked again, or fitted to the same font and width: nothing is laid out again.
  layouts.Fit(Sized(10), 100);
  EXPECT_EQ(layouts.Height(0), narrow);
  EXPECT_EQ(layouts.Made(), 3);

  // Another width drops every layout; the long line is laid out again in one row.
  layouts.Fit(Sized(10), 2000);
  EXPECT_EQ(layouts.Kept(), 0);
  EXPECT_EQ(layouts.Height(0), row);
  EXPECT_EQ(layouts.Made(), 4);

  // So does another font: larger rows, and more of them for the same narrow width.
  layouts.Fit(Sized(10), 100);
  layouts.Height(0);
  layouts.Fit(Sized(20), 100);
  EXPECT_EQ(layouts.Kept(), 0);
  const qreal bigRow = layouts.Height(1);
  EXPECT_GT(bigRow, row);
  EXPECT_GT(layouts.Height(0) / bigRow, narrow / row);
  EXPECT_EQ(layouts.Made(), 7);
}

TEST_F(LineLayoutsTest, KeepsOnlyTheLinesItIsToldAndForgetsOnRequest) {
  layouts.Fit(Sized(10), 100);
  for (qint64 n = lines.First(); n <= lines.Last(); ++n) layouts.Of(n);
  layouts.KeepOnly(1, 2);
  EXPECT_EQ(layouts.Kept(), 2);
  layouts.Of(1);
  EXPECT_EQ(layouts.Made(), 3);  // kept
  layouts.Of(0);
  EXPECT_EQ(layouts.Made(), 4);  // dropped, so made again

  // Forgetting is for a change of the shown text: the layouts show the new one.
  peer = TCodePage(TEncoding::ShiftJis);
  store.Append(TLogLine().Peer("\x82\xa0"));  // あ
  EXPECT_EQ(layouts.Of(3).layout.text(), QString::fromUtf8("あ"));
  peer = TCodePage(TEncoding::Utf8);
  layouts.Forget();
  EXPECT_EQ(layouts.Kept(), 0);
  EXPECT_EQ(layouts.Of(3).layout.text(), QString(QChar(0xFFFD)) + QChar(0xFFFD));
}

}  // namespace
