#include <gtest/gtest.h>
#include <malloc.h>

#include <QRandomGenerator>
#include <deque>

#include "LogStore.h"
#include "PrintBytes.h"

// Failures show a line as its pieces, each marked own or peer.
void PrintTo(const TLogLine& line, std::ostream* out) {
  *out << "{";
  for (const TLogLine::Piece& piece : line.Pieces()) {
    *out << (piece.fromPeer ? " peer " : " own ");
    PrintTo(piece.bytes.left(40), out);
    if (piece.bytes.size() > 40) *out << "... (" << piece.bytes.size() << " bytes)";
  }
  *out << " }";
}

namespace {

// A line of random pieces: mostly short, now and then one larger than an arena block.
TLogLine RandomLine(QRandomGenerator& random) {
  TLogLine line;
  const int pieces = random.bounded(7);
  for (int i = 0; i < pieces; ++i) {
    const int length = random.bounded(20) == 0 ? 70'000 + random.bounded(1000) : random.bounded(80);
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& byte : bytes) byte = char(random.bounded(256));
    random.bounded(2) ? line.Peer(bytes) : line.Own(bytes);
  }
  return line;
}

// Against a plain list that drops the same way: every kept line comes back with its
// pieces exactly, also across arena blocks and after many of the oldest were dropped.
TEST(LogStore, KeepsEveryLinesPiecesExactlyWhileDroppingTheOldest) {
  constexpr qsizetype kMaxLines = 300;
  constexpr qsizetype kMaxBytes = 400'000;
  TLogStore store(kMaxLines, kMaxBytes);
  std::deque<TLogLine> model;
  qsizetype modelBytes = 0;
  QRandomGenerator random(11);
  for (int i = 0; i < 3000; ++i) {
    const TLogLine line = RandomLine(random);
    store.Append(line);
    model.push_back(line);
    modelBytes += line.Bytes().size();
    while (model.size() > 1 && (qsizetype(model.size()) > kMaxLines || modelBytes > kMaxBytes)) {
      modelBytes -= model.front().Bytes().size();
      model.pop_front();
    }
    ASSERT_EQ(store.Count(), qsizetype(model.size())) << "after line " << i;
    ASSERT_EQ(store.ByteCount(), modelBytes) << "after line " << i;
    ASSERT_EQ(store.Dropped(), i + 1 - store.Count());
    ASSERT_EQ(store.Line(store.Count() - 1), line) << "after line " << i;
    if (i % 97 == 0) {
      for (qsizetype k = 0; k < store.Count(); ++k) {
        ASSERT_EQ(store.Line(k), model[size_t(k)]) << "line " << k << " after " << i;
      }
    }
  }
  EXPECT_GT(store.Dropped(), 2000);
}

struct BoundCase {
  const char* name;
  qsizetype maxLines;
  qsizetype maxBytes;
  QList<QByteArray> lines;
  QList<QByteArray> kept;
};

class LogStoreBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LogStoreBound, DropsTheOldestPastEitherBound) {
  const BoundCase& c = GetParam();
  TLogStore store(c.maxLines, c.maxBytes);
  for (const QByteArray& line : c.lines) store.Append(TLogLine().Peer(line));
  QList<QByteArray> kept;
  for (qsizetype i = 0; i < store.Count(); ++i) kept.append(store.Line(i).Bytes());
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(store.Dropped(), c.lines.size() - c.kept.size());
  QByteArray saved;
  for (const QByteArray& line : c.kept) saved += line + "\r\n";
  EXPECT_EQ(store.Saved(TCodePage(TEncoding::Utf8)), saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogStoreBound,
    ::testing::Values(
        BoundCase{"Lines", 3, 1000, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}},
        BoundCase{"EmptyLinesCount", 2, 1000, {"", "", "x"}, {"", "x"}},
        BoundCase{"Bytes", 100, 10, {"aaaa", "bbbb", "cccc"}, {"bbbb", "cccc"}},
        BoundCase{"BytesExactlyAtTheBoundStay",
                  100,
                  12,
                  {"aaaa", "bbbb", "cccc"},
                  {"aaaa", "bbbb", "cccc"}},
        BoundCase{"AnOversizedLineStaysAlone", 100, 5, {"ab", "cd", "0123456789"}, {"0123456789"}},
        BoundCase{"WhicheverComesFirst", 3, 7, {"aaa", "b", "c", "d", "eee"}, {"c", "d", "eee"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogStore, SavesOwnTextsInTheCodePageAndPeerBytesUnchanged) {
  TLogStore store;
  const QByteArray sjis = "\x82\xb1\x82\xf1";  // こん in Shift_JIS
  store.Append(TLogLine().Own("<").Peer(sjis).Own("> ").Own("入室").Peer("\xff"));
  store.Append(TLogLine());
  EXPECT_EQ(store.Saved(TCodePage(TEncoding::Utf8)), "<" + sjis + "> 入室\xff\r\n\r\n");
  // In Shift_JIS the program's own text is written in it; the peer bytes stay.
  EXPECT_EQ(store.Saved(TCodePage(TEncoding::ShiftJis)),
            "<" + sjis + "> \x93\xfc\x8e\xba\xff\r\n\r\n");
}

// What stays allocated per line of 55 bytes in four pieces, as the log's usual lines.
TEST(LogStore, AShortLineCostsLittleMoreThanItsBytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not report the heap in use";
#else
  constexpr int kLines = 20'000;
  const TLogLine line = TLogLine().Own("<").Peer("someone").Own("> ").Peer(QByteArray(45, 'x'));
  ASSERT_EQ(line.Bytes().size(), 55);
  const size_t before = ::mallinfo2().uordblks;
  {
    TLogStore store;
    for (int i = 0; i < kLines; ++i) store.Append(line);
    const double perLine = double(::mallinfo2().uordblks - before) / kLines;
    EXPECT_LT(perLine, 80.0);
    EXPECT_GT(perLine, 55.0);  // the bytes themselves are there
  }
#endif
}

}  // namespace
