// The history's search, on a file of a few lines: whole words in Latin text (letter case and
// diacritics ignored), substrings of any length in Japanese and Chinese, names, dates, FTS
// syntax taken as the literal words it is, markup returned as text; newest first, with the
// spans of the matches, and more on request.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "StoreProbe.h"

namespace {

constexpr qint64 kHour = 3600 * 1000;
constexpr qint64 kBase = 1700000000000;  // 2023-11-14, UTC

struct Said {
  const char* name;
  const char* text;
  THistoryKind kind = THistoryKind::Line;
};

// Line k (from 1) is said at kBase + k hours.
const Said kConversation[] = {
    {"alice", "Café au lait, anyone?"},
    {"bob", "The answer is 42 (see NEAR the end)"},
    {"carol", "今日の天気は晴れです"},
    {"dave", "北京欢迎你"},
    {"alice", "He said \"quoted words\" AND left *"},
    {"bob", "<b>bold</b> & <script>x</script>"},
    {"alice", "waves at everyone", THistoryKind::Action},
    {"alice", "", THistoryKind::Departure},
    {"エリ", "コーヒーを飲みたい"},
    {"carol", "天気"},
    {"Bob", "𠀋𠀋 are two of one character"},
};

struct SearchCase {
  const char* label;
  const char* words;
  const char* name = "";
  QList<quint64> found;  // newest first
  // The spans of the first hit: (start, length) in UTF-16 code units of its text.
  QList<THistorySpan> spans = {};
  std::optional<qint64> from = {};
  std::optional<qint64> until = {};
};

void PrintTo(const SearchCase& c, std::ostream* out) {
  *out << c.label;
}

class HistorySearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    probe_ = new StoreProbe(folder_->filePath("history.sqlite"));
    ASSERT_TRUE(probe_->Open()) << probe_->Failure().toStdString();
    quint64 seq = 0;
    for (const Said& said : kConversation) {
      ++seq;
      probe_->Add(seq, kBase + qint64(seq) * kHour, QString::fromUtf8(said.name),
                  QString::fromUtf8(said.text), said.kind);
    }
    ASSERT_TRUE(probe_->WaitWritten(seq));
  }
  static void TearDownTestSuite() {
    delete probe_;
    delete folder_;
  }

  static QTemporaryDir* folder_;
  static StoreProbe* probe_;
};

QTemporaryDir* HistorySearch::folder_ = nullptr;
StoreProbe* HistorySearch::probe_ = nullptr;

TEST_P(HistorySearch, FindsNewestFirstWithTheMatchesSpans) {
  const SearchCase& c = GetParam();
  THistoryQuery query;
  query.words = QString::fromUtf8(c.words);
  query.name = QString::fromUtf8(c.name);
  query.fromUtcMs = c.from;
  query.untilUtcMs = c.until;
  const THistoryHits hits = probe_->Search(query);
  ASSERT_FALSE(hits.failed);
  EXPECT_EQ(Seqs(hits.hits), c.found);
  EXPECT_FALSE(hits.more);
  if (!hits.hits.isEmpty()) {
    EXPECT_EQ(hits.hits.front().spans, c.spans);
    // The text comes back as it was said, never marked up.
    const quint64 seq = hits.hits.front().line.seq;
    EXPECT_EQ(hits.hits.front().line.text, QString::fromUtf8(kConversation[seq - 1].text));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistorySearch,
    ::testing::Values(
        // Latin text: whole words, letter case and diacritics ignored.
        SearchCase{"WordWithoutItsDiacritic", "cafe", "", {1}, {{0, 4}}},
        SearchCase{"WordInCapitals", "CAFÉ LAIT", "", {1}, {{0, 4}, {8, 4}}},
        SearchCase{"EveryWordMustBeThere", "cafe answer", "", {}},
        SearchCase{"WholeWordsOnly", "answers", "", {}},
        SearchCase{"Digits", "42", "", {2}, {{14, 2}}},
        // Japanese and Chinese: substrings of one, two, three and more characters.
        SearchCase{"TwoKanji", "天気", "", {10, 3}, {{0, 2}}},
        SearchCase{"OneKanji", "晴", "", {3}, {{6, 1}}},
        SearchCase{"ThreeAcrossKanjiAndKana", "気は晴", "", {3}, {{4, 3}}},
        SearchCase{"TheEndOfALine", "晴れです", "", {3}, {{6, 4}}},
        SearchCase{"NotASubstring", "天晴", "", {}},
        SearchCase{"Chinese", "欢迎", "", {4}, {{2, 2}}},
        SearchCase{"KatakanaWithTheLongMark", "ーヒ", "", {9}, {{1, 2}}},
        SearchCase{"OutsideTheBasicPlane", "𠀋", "", {11}, {{0, 4}}},
        // FTS syntax is the literal words it holds.
        SearchCase{"Quotes", "\"quoted words\"", "", {5}, {{9, 6}, {16, 5}}},
        SearchCase{"AndAsAWord", "AND", "", {5}, {{23, 3}}},
        SearchCase{"NearAsAWord", "NEAR", "", {2}, {{22, 4}}},
        SearchCase{"UnbalancedQuote", "\"answer", "", {2}, {{4, 6}}},
        SearchCase{"Star", "answer*", "", {2}, {{4, 6}}}, SearchCase{"StarAlone", "*", "", {}},
        SearchCase{"ParenthesisAndColon", "(see: NEAR", "", {2}, {{18, 3}, {22, 4}}},
        SearchCase{"ColumnFilter", "who:bob", "", {}},
        // Markup is text: found by its words, returned as it was said.
        SearchCase{"Markup", "bold", "", {6}, {{3, 4}}},
        SearchCase{"ScriptTag", "<script>", "", {6}, {{15, 6}, {25, 6}}},
        // Names: whole, A to Z regardless of case; lines and actions, not departures.
        SearchCase{"NameAlone", "", "ALICE", {7, 5, 1}},
        SearchCase{"NameAndWords", "answer", "bob", {2}, {{4, 6}}},
        SearchCase{"NameIsWhole", "", "ali", {}}, SearchCase{"NameOfAnother", "waves", "bob", {}},
        SearchCase{"NameInJapanese", "", "エリ", {9}}, SearchCase{"NameIsNoWord", "alice", "", {}},
        // Dates: from (inclusive) until (exclusive).
        SearchCase{"Dates", "", "", {5, 4, 3}, {}, kBase + 3 * kHour, kBase + 6 * kHour},
        SearchCase{"WordsInDates", "天気", "", {3}, {{3, 2}}, {}, kBase + 10 * kHour},
        SearchCase{"DatesAfterTheLast", "", "", {}, {}, kBase + 12 * kHour},
        SearchCase{"DatesBeforeTheFirst", "", "", {}, {}, {}, kBase}),
    [](const auto& info) { return std::string(info.param.label); });

// More on request: each page holds `limit` hits and says whether older ones match.
TEST_F(HistorySearch, GivesMoreResultsOnRequest) {
  THistoryQuery query;
  query.name = QStringLiteral("alice");
  query.limit = 2;
  const THistoryHits first = probe_->Search(query);
  EXPECT_EQ(Seqs(first.hits), (QList<quint64>{7, 5}));
  EXPECT_TRUE(first.more);
  query.beforeSeq = first.hits.back().line.seq;
  const THistoryHits second = probe_->Search(query);
  EXPECT_EQ(Seqs(second.hits), (QList<quint64>{1}));
  EXPECT_FALSE(second.more);
}

}  // namespace
