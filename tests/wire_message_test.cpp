#include <gtest/gtest.h>

#include "PrintBytes.h"
#include "WireMessage.h"

namespace {

struct SplitCase {
  // Becomes the test name suffix, so it must be unique and use only letters, digits or
  // underscores.
  const char* name;
  QByteArray text;
  TCommandKind kind;
  QByteArray payload;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in SplitCase's namespace.
void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesKindAndPayload) {
  const SplitCase& c = GetParam();
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(WireMessage::Split(c.text), (TCommand{c.kind, c.payload}));
}

// Only the first colon separates, and an unrecognised word is dropped: "enter:Bob" gives ckNone
// with "Bob".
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

}  // namespace
