#include <gtest/gtest.h>

#include "WireMessage.h"

namespace {

struct SplitCase {
  const char* name;
  QByteArray text;
  TCommandKind kind;
  QByteArray payload;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesKindAndPayload) {
  const SplitCase& c = GetParam();
  const TCommand command = WireMessage::Split(c.text);
  EXPECT_EQ(command.kind, c.kind);
  EXPECT_EQ(command.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(SplitCase{"EnterWithNothingAfter", "Enter:", TCommandKind::ckEnter, ""},
                      SplitCase{"ExitName", "Exit:Bob", TCommandKind::ckExit, "Bob"},
                      SplitCase{"MessageKeepsLaterColons", "Message:<a> b: c:d",
                                TCommandKind::ckMessage, "<a> b: c:d"},
                      SplitCase{"NameWithColon", "Enter:a:b", TCommandKind::ckEnter, "a:b"},
                      SplitCase{"LowerCaseWord", "enter:Bob", TCommandKind::ckNone, "Bob"},
                      SplitCase{"NoColon", "hello", TCommandKind::ckNone, "hello"},
                      SplitCase{"LeadingColon", ":rest", TCommandKind::ckNone, "rest"},
                      SplitCase{"TwoMessagesInOneRead", "Enter:AliceMessage:hi",
                                TCommandKind::ckEnter, "AliceMessage:hi"},
                      SplitCase{"NothingPending", "", TCommandKind::ckNone, ""},
                      SplitCase{"WordWithSpace", "Enter :x", TCommandKind::ckNone, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireMessage, BuildsTheThreeForms) {
  EXPECT_EQ(WireMessage::Build(TCommandKind::ckEnter, "Bob"), "Enter:Bob");
  EXPECT_EQ(WireMessage::Build(TCommandKind::ckExit, ""), "Exit:");
  EXPECT_EQ(WireMessage::Build(TCommandKind::ckMessage, "<a> x:y"), "Message:<a> x:y");
}

TEST(WireMessage, CommandKindIsOneByte) {
  static_assert(sizeof(TCommandKind) == 1);
  EXPECT_EQ(int(TCommandKind::ckNone), 0);
  EXPECT_EQ(int(TCommandKind::ckEnter), 1);
  EXPECT_EQ(int(TCommandKind::ckExit), 2);
  EXPECT_EQ(int(TCommandKind::ckMessage), 3);
}

TEST(WireMessage, CleanReplacesControlBytesButKeepsTabAndHighBytes) {
  const QByteArray dirty("a\r\nb\0c\td\x7f\x1f\x80\xff", 12);
  EXPECT_EQ(WireMessage::Clean(dirty), QByteArray("a  b c\td  \x80\xff"));
}

}  // namespace
