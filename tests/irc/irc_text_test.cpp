// What of a channel's text reaches a room, and what of the room's reaches the channel:
// formatting stripped, UTF-8 or Latin-1 per line, CTCP and its answers, the room's words
// around a name and read back from another bridge, pieces within their bytes.
#include <gtest/gtest.h>

#include "BridgeWords.h"
#include "CtcpAnswers.h"
#include "IrcPeers.h"
#include "IrcText.h"
#include "LineSplitter.h"
#include "RoomLines.h"

using namespace std::chrono_literals;

namespace {

TEST(IrcTextTest, FormattingCodesAreStrippedWithTheirDigits) {
  struct Case {
    const char* name;
    QString text;
    QString plain;
  };
  const Case cases[] = {
      {"bold, italic, underline, strike, mono, reverse, reset",
       QString::fromUtf8("\x02"
                         "b\x02 \x1Di\x1D \x1Fu\x1F \x1Es\x1E \x11m\x11 \x16r\x16 x\x0F"),
       "b i u s m r x"},
      {"colour with fore and back",
       QString::fromUtf8("\x03"
                         "04,12red"),
       "red"},
      {"colour with one digit",
       QString::fromUtf8("\x03"
                         "4red"),
       "red"},
      {"colour takes two digits at most",
       QString::fromUtf8("\x03"
                         "123"),
       "3"},
      {"a comma without back digits stays",
       QString::fromUtf8("\x03"
                         "4,x"),
       ",x"},
      {"background of two digits at most",
       QString::fromUtf8("\x03"
                         "1,234"),
       "4"},
      {"bare colour code ends colour", QString::fromUtf8("a\x03 b"), "a b"},
      {"hex colour",
       QString::fromUtf8("\x04"
                         "FF00aa,00ff00green"),
       "green"},
      {"other control characters become spaces, a TAB stays",
       QString::fromUtf8("a\tb\x01"
                         "c\x7F"
                         "d\r\ne"),
       "a\tb c d  e"},
      {"a code at the very end", QString::fromUtf8("end\x03"), "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripIrcFormatting(c.text), c.plain) << c.name;
}

TEST(IrcTextTest, Utf8WhenValidElseLatin1PerLine) {
  EXPECT_EQ(DecodeIrcText(QString("日本語 ü").toUtf8()), QString("日本語 ü"));
  EXPECT_EQ(DecodeIrcText("caf\xe9"), QString("café"));
  // One invalid byte makes the whole line Latin-1, valid sequences included.
  EXPECT_EQ(DecodeIrcText("\xc3\xbc \xff"), QString::fromLatin1("\xc3\xbc \xff"));
  EXPECT_EQ(DecodeIrcText("\xe6\x97"), QString::fromLatin1("\xe6\x97"));  // cut short
  EXPECT_EQ(DecodeIrcText(QByteArray("a\0b", 3)), QString(QChar(u'a')) + QChar(0) + u'b');
}

TEST(IrcTextTest, CtcpIsRecognisedAndAnsweredAsClientsDo) {
  struct Case {
    const char* text;
    std::optional<TCtcp> question;
  };
  const Case cases[] = {
      {"\x01"
       "ACTION waves hello\x01",
       TCtcp{"ACTION", "waves hello"}},
      {"\x01"
       "action waves",
       TCtcp{"ACTION", "waves"}},  // unclosed, lower case
      {"\x01VERSION\x01", TCtcp{"VERSION", ""}},
      {"plain text", std::nullopt},
      {"\x01\x01", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TCtcp> parsed = ParseCtcp(QString::fromUtf8(c.text));
    ASSERT_EQ(parsed.has_value(), c.question.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->command, c.question->command) << c.text;
    EXPECT_EQ(parsed->argument, c.question->argument) << c.text;
  }
  EXPECT_EQ(FormCtcp("PING", "123"), QString::fromUtf8("\x01PING 123\x01"));

  const TCtcpContext context{"Kelvane room bridge (kelvane-host)", {"alice", "bob smith"}, 400};
  const struct {
    TCtcp question;
    QStringList answers;
  } answers[] = {
      {{"VERSION", ""}, {"\x01VERSION Kelvane room bridge (kelvane-host)\x01"}},
      {{"PING", "123"}, {"\x01PING 123\x01"}},
      // Never a second CTCP nor a line of its own inside the answer.
      {{"PING", "1\x01\r\nQUIT"}, {"\x01PING 1   QUIT\x01"}},
      {{"KELVANE-NAMES", ""}, {"\x01KELVANE-NAMES . alice bob%20smith\x01"}},
      {{"FINGER", ""}, {}},
      {{"TIME", ""}, {}},
  };
  for (const auto& a : answers) {
    EXPECT_EQ(AnswerCtcp(a.question, context), a.answers) << a.question.command.toStdString();
  }
}

TEST(IrcTextTest, AFewQuestionsAreAnsweredInAllAndFromEachNick) {
  TCtcpAllowance allowance(TRate{4, 0.5}, TRate{2, 0.2});
  EXPECT_TRUE(allowance.Allow("a", 0ms));
  EXPECT_TRUE(allowance.Allow("a", 0ms));
  EXPECT_FALSE(allowance.Allow("a", 0ms));  // two from one nick
  EXPECT_TRUE(allowance.Allow("b", 0ms));
  EXPECT_TRUE(allowance.Allow("c", 0ms));
  EXPECT_FALSE(allowance.Allow("d", 0ms));  // four in all
  EXPECT_TRUE(allowance.Allow("d", 2000ms));
  EXPECT_FALSE(allowance.Allow("a", 2000ms));
  EXPECT_TRUE(allowance.Allow("a", 5000ms));
}

TEST(RoomLinesTest, TheRoomsWordsGoToTheChannelAsOneLineEach) {
  const TRoomWords words = RoomWords();
  EXPECT_EQ(RoomLineTexts(words, "alice", "hello", false, 400), QStringList({"<alice> hello"}));
  EXPECT_EQ(RoomLineTexts(words, "alice", "waves", true, 400), QStringList({"* alice waves"}));
  // Nothing the room's text holds becomes a command, a CTCP or a turned-around name.
  EXPECT_EQ(RoomLineTexts(words, "al\u202Eice", "a\r\nQUIT\x01x\u0085", false, 400),
            QStringList({"<al ice> a  QUIT x "}));
  EXPECT_TRUE(RoomLineTexts(words, "alice", " \r\n ", false, 400).isEmpty());
  // A long line in pieces, each with the name, each within its bytes.
  const QStringList pieces = RoomLineTexts(words, "alice", QString(1000, u'x'), false, 100);
  EXPECT_EQ(pieces.size(), 11);  // 92 bytes of text each
  for (const QString& piece : pieces) {
    EXPECT_TRUE(piece.startsWith("<alice> ")) << piece.toStdString();
    EXPECT_LE(Utf8Size(piece), 100);
  }
  // Notices close together as few lines as fit.
  const QStringList notices{"Information: annさんが入室しました。",
                            "Information: benさんが入室しました。", QString(150, u'z')};
  EXPECT_EQ(NoticeTexts(notices, 200), QStringList({notices[0] + u' ' + notices[1], notices[2]}));
  EXPECT_EQ(NoticeTexts(notices, 100).size(), 3);  // the long one alone, in two pieces
}

// Every piece within the bytes; the pieces together exactly the text; no cut inside a
// code point or a grapheme.
void ExpectSplit(const QString& text, qsizetype maxBytes) {
  const QStringList pieces = SplitUtf8(text, maxBytes);
  EXPECT_EQ(pieces.join(QString()), text);
  for (const QString& piece : pieces) {
    EXPECT_FALSE(piece.isEmpty());
    EXPECT_LE(piece.toUtf8().size(), maxBytes) << piece.toStdString();
    EXPECT_FALSE(piece.front().isLowSurrogate()) << "a surrogate pair was cut";
    EXPECT_FALSE(piece.back().isHighSurrogate()) << "a surrogate pair was cut";
  }
}

TEST(LineSplitterTest, PiecesStayWithinTheirBytesAndLoseNothing) {
  QString mixed;
  for (int i = 0; mixed.toUtf8().size() < 2000; ++i)
    mixed += QStringLiteral("w%1 日本語ü😀 ").arg(i);
  ExpectSplit(mixed, 400);
  EXPECT_GE(SplitUtf8(mixed, 400).size(), 5);
  ExpectSplit(QString(3000, u'x'), 400);  // no space to cut at
  ExpectSplit(QString(700, u'あ'), 400);  // three bytes each: 133 to a piece
  EXPECT_EQ(SplitUtf8(QString(700, u'あ'), 400).value(0).size(), 133);
  QString emoji;
  for (int i = 0; i < 300; ++i) emoji += QString::fromUtf8("😀");
  ExpectSplit(emoji, 401);
  EXPECT_TRUE(SplitUtf8(QString(), 100).isEmpty());
}

TEST(LineSplitterTest, GraphemesStayWholeAndWordsWhereTheyCan) {
  // e with a combining acute, 3 bytes a grapheme: never split from its accent.
  QString accented;
  for (int i = 0; i < 100; ++i) accented += QString::fromUtf8("e\xcc\x81");
  for (const QString& piece : SplitUtf8(accented, 10))
    EXPECT_EQ(piece.size() % 2, 0) << piece.size();
  ExpectSplit(accented, 10);
  // A cut before a space near the end of a piece keeps the word whole, and the space
  // where no server drops it.
  const QStringList words = SplitUtf8(QStringLiteral("aaaa bbbb cccc dddd"), 12);
  EXPECT_EQ(words, QStringList({"aaaa bbbb", " cccc dddd"}));
  // One grapheme longer than a piece is cut between its code points.
  QString huge = QStringLiteral("e");
  for (int i = 0; i < 20; ++i) huge += QString::fromUtf8("\xcc\x81");
  ExpectSplit(huge, 8);
}

TEST(BridgeWordsTest, NamesTravelEncodedAndAnswersStayWithinTheirBytes) {
  const QStringList names = {"alice", "bob smith", "100%", "日本語", "tab\there", ""};
  for (const QString& name : names) {
    const QString word = EncodeBridgeName(name);
    EXPECT_FALSE(word.contains(u' ')) << word.toStdString();
    EXPECT_EQ(DecodeBridgeName(word), name);
  }
  EXPECT_FALSE(DecodeBridgeName("bad%2"));
  EXPECT_FALSE(DecodeBridgeName("bad%zz"));

  QStringList many;
  for (int i = 0; i < 100; ++i) many.append(QStringLiteral("member%1").arg(i));
  const QStringList answer = FormNamesAnswer(many, 100);
  ASSERT_GE(answer.size(), 2);
  QStringList back;
  for (qsizetype i = 0; i < answer.size(); ++i) {
    EXPECT_LE(answer[i].toUtf8().size(), 100);
    EXPECT_TRUE(answer[i].startsWith(i + 1 == answer.size() ? ". " : "+ "))
        << answer[i].toStdString();
    for (const QString& word : answer[i].mid(2).split(u' ', Qt::SkipEmptyParts))
      back.append(*DecodeBridgeName(word));
  }
  EXPECT_EQ(back, many);
  EXPECT_EQ(FormNamesAnswer({}, 100), QStringList({"."}));
}

TEST(BridgeWordsTest, AnotherBridgesLinesAndNoticesAreReadBack) {
  const TRoomWords words = RoomWords();
  const struct {
    const char* line;
    QStringList known;
    std::optional<TBridgeLine> read;
  } lines[] = {
      {"<alice> hello", {}, TBridgeLine{"alice", "hello", false}},
      {"<bob smith> hi> there", {}, TBridgeLine{"bob smith", "hi> there", false}},
      {"* bob smith waves", {"bob smith"}, TBridgeLine{"bob smith", "waves", true}},
      {"* bob smith waves", {}, TBridgeLine{"bob", "smith waves", true}},  // shown the same
      {"hello", {}, std::nullopt},
      {"<> empty", {}, std::nullopt},
  };
  for (const auto& c : lines) {
    const std::optional<TBridgeLine> read =
        ReadBridgeLine(QString::fromUtf8(c.line), words, c.known);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.line;
    if (!read) continue;
    EXPECT_EQ(read->name, c.read->name) << c.line;
    EXPECT_EQ(read->text, c.read->text) << c.line;
    EXPECT_EQ(read->action, c.read->action) << c.line;
  }
  using TKind = TRoomNotice::TKind;
  const struct {
    const char* notice;
    std::optional<TKind> kind;
    const char* name;
  } notices[] = {
      {"Information: bob smithさんが入室しました。", TKind::Arrival, "bob smith"},
      {"Information: bobさんが退室しました。", TKind::Departure, "bob"},
      {"Information: annさんが入室しました。 Information: benさんが退室しました。", TKind::Several,
       ""},
      {"Information: さんが入室しました。", std::nullopt, ""},
      {"(3 lines of the room were dropped here)", std::nullopt, ""},
  };
  for (const auto& c : notices) {
    const std::optional<TRoomNotice> read = ReadRoomNotice(QString::fromUtf8(c.notice), words);
    ASSERT_EQ(read.has_value(), c.kind.has_value()) << c.notice;
    if (!read) continue;
    EXPECT_EQ(read->kind, *c.kind) << c.notice;
    EXPECT_EQ(read->name, QString::fromUtf8(c.name)) << c.notice;
  }
}

}  // namespace
