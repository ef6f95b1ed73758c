// The IRC message codec: prefix, command, parameters and trailing read from a line
// whatever it holds, and lines formed only when a server would take them as meant.
#include <gtest/gtest.h>

#include "IrcMessage.h"

namespace {

struct ParseCase {
  const char* name;
  // A QByteArray rather than a C string, so that a case can hold a NUL by giving its length.
  QByteArray line;
  QByteArray prefix;
  QByteArray command;
  QList<QByteArray> params;
};

TEST(IrcMessageTest, LinesAreReadIntoTheirParts) {
  // Runs of spaces between parameters count as one, but spaces inside the trailing text stay.
  // After fourteen parameters the rest of the line becomes the fifteenth even without a colon, so
  // "15 16 17" stays together. A command in lower case comes out in upper case.
  const ParseCase cases[] = {
      {"command only", "PING", "", "PING", {}},
      {"trailing", "PING :abc def", "", "PING", {"abc def"}},
      {"prefix and middles",
       ":srv 353 me = #room :a @b +c",
       "srv",
       "353",
       {"me", "=", "#room", "a @b +c"}},
      {"user prefix",
       ":nick!user@host PRIVMSG #room :hi there",
       "nick!user@host",
       "PRIVMSG",
       {"#room", "hi there"}},
      {"tags skipped",
       "@time=2026-01-01T00:00:00Z;id=1 :n!u@h PRIVMSG #r :x",
       "n!u@h",
       "PRIVMSG",
       {"#r", "x"}},
      {"CR LF and extra spaces",
       ":srv  001   me  :Welcome  \r\n",
       "srv",
       "001",
       {"me", "Welcome  "}},
      {"empty trailing", "TOPIC #r :", "", "TOPIC", {"#r", ""}},
      {"colon inside a middle", "MODE #r +k a:b", "", "MODE", {"#r", "+k", "a:b"}},
      {"lower-case command", "privmsg #r :x", "", "PRIVMSG", {"#r", "x"}},
      {"NUL inside the text",
       QByteArray("PRIVMSG #r :a\0b", 15),
       "",
       "PRIVMSG",
       {"#r", QByteArray("a\0b", 3)}},
      {"fifteen parameters at most",
       "CMD 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       "",
       "CMD",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16 17"}},
  };
  for (const ParseCase& c : cases) {
    const std::optional<TIrcMessage> message = ParseIrcLine(c.line);
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->prefix, c.prefix) << c.name;
    EXPECT_EQ(message->command, c.command) << c.name;
    EXPECT_EQ(message->params, c.params) << c.name;
  }
}

TEST(IrcMessageTest, LinesWithoutACommandGiveNothing) {
  // A command is either letters or exactly three digits, so "12", "1234" and "PRIV-MSG" are
  // refused, as are lines that end after their tags or prefix.
  const QByteArray lines[] = {"",
                              "   ",
                              ":prefix-only",
                              "@tags-only",
                              "@tags :prefix",
                              "12",
                              "1234 x",
                              "PRIV-MSG x",
                              QByteArray("\0\0\0", 3),
                              "\xff\xfe",
                              ":",
                              "::"};
  for (const QByteArray& line : lines) EXPECT_FALSE(ParseIrcLine(line)) << line.toStdString();
}

TEST(IrcMessageTest, TheNickOfAPrefixAndMissingParameters) {
  // The nick ends at the first "!" or "@"; a prefix with neither, such as a server name, is
  // returned whole.
  EXPECT_EQ(ParseIrcLine(":nick!user@host QUIT")->Nick(), "nick");
  EXPECT_EQ(ParseIrcLine(":nick@host QUIT")->Nick(), "nick");
  EXPECT_EQ(ParseIrcLine(":irc.example.net NOTICE * :x")->Nick(), "irc.example.net");
  const TIrcMessage message = *ParseIrcLine(":srv 352 a b");
  EXPECT_TRUE(message.IsNumeric());
  // Only two parameters were sent, so index 7 gives an empty value, and callers can read a short
  // reply without checking its size first.
  EXPECT_EQ(message.Param(7), QByteArray());  // never past the end
}

TEST(IrcMessageTest, LinesAreFormedOnlyWhenTheyGoAsMeant) {
  // Text passed as the third argument goes behind a colon. Without it no colon is written, while
  // an empty text still leaves " :" on the line, so the two stay distinct.
  EXPECT_EQ(FormIrcLine("PRIVMSG", {"#room"}, QByteArray("<alice> hi")),
            "PRIVMSG #room :<alice> hi\r\n");
  EXPECT_EQ(FormIrcLine("JOIN", {"#room"}), "JOIN #room\r\n");
  EXPECT_EQ(FormIrcLine("PONG", {}, QByteArray("")), "PONG :\r\n");
  // "PRIVMSG #r :" is 12 bytes and CR LF 2 more, so 498 bytes of text fill the 512 exactly. The
  // last refused case has 499 and comes to 513.
  EXPECT_EQ(FormIrcLine("PRIVMSG", {"#r"}, QByteArray(512 - 14, 'x')).size(), 512);
  // Refusal shows as an empty result, not a repaired or shortened line. With the LF let through,
  // for instance, QUIT would reach the server as a command of its own.
  const struct {
    const char* name;
    QByteArray line;
  } refused[] = {
      {"CR in the text", FormIrcLine("PRIVMSG", {"#r"}, QByteArray("a\rb"))},
      {"LF in the text", FormIrcLine("PRIVMSG", {"#r"}, QByteArray("a\nQUIT"))},
      {"NUL in the text", FormIrcLine("PRIVMSG", {"#r"}, QByteArray("a\0b", 3))},
      {"space in a middle", FormIrcLine("PRIVMSG", {"#r x"}, QByteArray("a"))},
      {"colon first in a middle", FormIrcLine("PRIVMSG", {":r"}, QByteArray("a"))},
      {"empty middle", FormIrcLine("PRIVMSG", {""}, QByteArray("a"))},
      {"empty command", FormIrcLine("", {"#r"})},
      {"over 512 bytes", FormIrcLine("PRIVMSG", {"#r"}, QByteArray(512 - 13, 'x'))},
  };
  for (const auto& c : refused) EXPECT_TRUE(c.line.isEmpty()) << c.name;
}

}  // namespace
