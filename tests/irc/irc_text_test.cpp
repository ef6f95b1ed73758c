// What of a channel's text reaches a room, and how a room's long line is cut for IRC:
// formatting stripped, UTF-8 or Latin-1 per line, CTCP, pieces within their bytes.
#include <gtest/gtest.h>

#include "BridgeWords.h"
#include "IrcText.h"
#include "LineSplitter.h"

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
      {"other control characters become spaces",
       QString::fromUtf8("a\tb\x01"
                         "c\x7F"
                         "d\r\ne"),
       "a b c d  e"},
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

TEST(IrcTextTest, CtcpIsRecognised) {
  const std::optional<TCtcp> action =
      ParseCtcp(QString::fromUtf8("\x01"
                                  "ACTION waves hello\x01"));
  ASSERT_TRUE(action);
  EXPECT_EQ(action->command, "ACTION");
  EXPECT_EQ(action->argument, "waves hello");
  const std::optional<TCtcp> unclosed =
      ParseCtcp(QString::fromUtf8("\x01"
                                  "action waves"));
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->command, "ACTION");
  EXPECT_EQ(unclosed->argument, "waves");
  EXPECT_FALSE(ParseCtcp("plain text"));
  EXPECT_FALSE(ParseCtcp(QString::fromUtf8("\x01\x01")));
  EXPECT_EQ(FormCtcp("VERSION"), QString::fromUtf8("\x01VERSION\x01"));
  EXPECT_EQ(FormCtcp("PING", "123"), QString::fromUtf8("\x01PING 123\x01"));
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

  const std::optional<TRoomNotice> arrival =
      ParseRoomNotice("Information: bob smithさんが入室しました。");
  ASSERT_TRUE(arrival);
  EXPECT_TRUE(arrival->arrival);
  EXPECT_EQ(arrival->name, "bob smith");
  const std::optional<TRoomNotice> departure =
      ParseRoomNotice("Information: bobさんが退室しました。");
  ASSERT_TRUE(departure);
  EXPECT_FALSE(departure->arrival);
  EXPECT_FALSE(ParseRoomNotice("Information: さんが入室しました。"));
  EXPECT_EQ(ArrivalWords("ｱﾘｽ"), "Information: ｱﾘｽさんが入室しました。");
  EXPECT_EQ(DepartureWords("ｱﾘｽ"), "Information: ｱﾘｽさんが退室しました。");
  EXPECT_EQ(ParseRoomNotice(DepartureWords("x y"))->name, "x y");
  EXPECT_FALSE(ParseRoomNotice("(3 lines of the room were dropped here)"));
}

}  // namespace
