/*
 * Builds a small log in a TLogStore, selects in it through TLogSelection, and checks the ends, the
 * part of each line and the copied text against each other. Lines go into the store, TShownLines
 * presents them as text, and the selection works on that view, so lines added later are seen by it
 * too. Spots name a line by its lasting number, positions by its index among the kept lines; the
 * two differ once lines have been dropped.
 */
#include <gtest/gtest.h>

#include "LogSelection.h"
#include "LogStore.h"
#include "LogText.h"

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which searches the namespace of the printed type.
void PrintTo(const TSelectedPart& part, std::ostream* out) {
  *out << "[" << part.begin << ", " << part.end << (part.throughEnd ? ") and the break" : ")");
}

void PrintTo(const TLogSpot& spot, std::ostream* out) {
  *out << "line " << spot.line << " pos " << spot.pos;
}

namespace {

class LogSelectionTest : public ::testing::Test {
 protected:
  explicit LogSelectionTest(qsizetype maxLines = TLogStore::kDefaultMaxLines)
      : store(maxLines, TLogStore::kDefaultMaxBytes) {}

  void Add(const char* utf8) { store.Append(TLogLine().Own(utf8)); }

  // Declaration order is construction order: each of the later members is built from those above
  // it.
  TLogStore store;
  TCodePage peer{TEncoding::Utf8};
  TShownLines lines{store, peer};
  TLogSelection selection{lines};
};

// What is painted as selected is what is copied: the parts of each line and the breaks
// between them.
TEST_F(LogSelectionTest, ASelectionAcrossLinesHasAPartOfEachAndTheBreaksBetween) {
  for (const char* text : {"alpha", "beta", "gamma", "delta"}) Add(text);
  selection.Set(2, 3, 0, 2);  // backwards: the cursor before the anchor
  EXPECT_EQ(selection.From(), (TLogSpot{0, 2}));
  EXPECT_EQ(selection.To(), (TLogSpot{2, 3}));
  // The second argument is the length of the line's text: a part that goes on into the next line
  // ends there, here at 5 for "alpha".
  EXPECT_EQ(selection.PartOf(0, 5), (TSelectedPart{2, 5, true}));
  EXPECT_EQ(selection.PartOf(1, 4), (TSelectedPart{0, 4, true}));
  EXPECT_EQ(selection.PartOf(2, 5), (TSelectedPart{0, 3, false}));
  EXPECT_EQ(selection.PartOf(3, 5), std::nullopt);
  EXPECT_EQ(selection.Text(), "pha\nbeta\ngam");

  // Ending at the start of a line selects the break before it and nothing of the line.
  selection.Set(0, 5, 1, 0);
  EXPECT_EQ(selection.PartOf(0, 5), (TSelectedPart{5, 5, true}));
  EXPECT_EQ(selection.PartOf(1, 4), (TSelectedPart{0, 0, false}));
  EXPECT_EQ(selection.Text(), "\n");

  // Clamped to the kept lines and their texts.
  selection.Set(-3, -1, 99, 99);
  EXPECT_EQ(selection.From(), (TLogSpot{0, 0}));
  EXPECT_EQ(selection.To(), (TLogSpot{3, 5}));

  selection.Collapse(TLogSpot{1, 2});
  EXPECT_TRUE(selection.Empty());
  // A collapsed selection has no part even on its own line, unlike the empty part {0, 0} above.
  EXPECT_EQ(selection.PartOf(1, 4), std::nullopt);
  EXPECT_EQ(selection.Text(), "");
}

class LogSelectionDroppingTest : public LogSelectionTest {
 protected:
  LogSelectionDroppingTest() : LogSelectionTest(3) {}
};

// The ends name lines by number: when older lines go, the same text stays selected and
// the kept indexes move up.
TEST_F(LogSelectionDroppingTest, TheSelectionFollowsItsLinesWhenOlderOnesAreDropped) {
  for (const char* text : {"one", "two", "three"}) Add(text);
  selection.Set(1, 1, 2, 2);
  EXPECT_EQ(selection.Start(), (TLogPosition{1, 1}));
  // The bound of three drops "one", so index 1 becomes 0 while "two" keeps its number 1.
  Add("four");
  EXPECT_EQ(selection.Text(), "wo\nth");
  EXPECT_EQ(selection.Start(), (TLogPosition{0, 1}));
  EXPECT_EQ(selection.End(), (TLogPosition{1, 2}));

  selection.SelectAll();
  EXPECT_EQ(selection.Text(), "two\nthree\nfour");
  EXPECT_EQ(selection.From(), (TLogSpot{1, 0}));
}

TEST_F(LogSelectionTest, NothingIsSelectedInAnEmptyLog) {
  selection.SelectAll();
  EXPECT_TRUE(selection.Empty());
  selection.SelectWordAt(TLogSpot{0, 0});
  EXPECT_TRUE(selection.Empty());
  // With no line to clamp to, even two different ends select nothing.
  selection.Set(2, 5, 0, 1);
  EXPECT_TRUE(selection.Empty());
  EXPECT_EQ(selection.Text(), "");
}

struct WordCase {
  const char* name;
  const char* line;
  int pos;
  const char* selected;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base.
class LogSelectionWord : public LogSelectionTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(LogSelectionWord, ADoubleClickSelectsTheWordOrTheCharacter) {
  const WordCase& c = GetParam();
  Add("before");
  Add(c.line);
  // The position counts characters of the decoded text, not UTF-8 bytes: 7 in the Japanese case is
  // the last character, 界.
  selection.SelectWordAt(TLogSpot{1, c.pos});
  EXPECT_EQ(selection.Text(), QString::fromUtf8(c.selected));
  // Checked for the empty results too: both ends must then lie on the clicked line.
  EXPECT_EQ(selection.From().line, 1);
  EXPECT_EQ(selection.To().line, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogSelectionWord,
    ::testing::Values(WordCase{"InsideAWord", "<alice> hello there", 10, "hello"},
                      WordCase{"RightAfterAWord", "<alice> hello there", 13, "hello"},
                      WordCase{"DigitsAndUnderscores", "see file_2b.txt", 6, "file_2b"},
                      WordCase{"CombiningMarks", "cafe\xcc\x81 au lait", 1, "cafe\xcc\x81"},
                      WordCase{"JapaneseUpToThePunctuation", "こんにちは、世界", 7, "世界"},
                      WordCase{"BetweenTwoSpacesTheSpace", "a  b", 2, " "},
                      WordCase{"OnPunctuationTheCharacter", "<alice> hi", 0, "<"},
                      WordCase{"AtTheEndOutsideAWordNothing", "hi!", 3, ""},
                      WordCase{"AnEmptyLineNothing", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
