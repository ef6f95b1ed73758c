/*
 * Checks TCodePage in both directions, bytes to QString with Decode and QString to bytes with
 * Encode. Parameterized suites run one body over several encodings, first with text that must
 * survive the round trip, then with broken input whose shown form is given for each case. Single
 * tests cover characters an encoding lacks and the encoding picked from the process locale. That
 * last test depends on the environment, so a scope guard puts LC_ALL back after each locale.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "CodePage.h"

namespace {

// "こんにちは" in the three Japanese-capable encodings.
const QString kHello = QString::fromUtf8("こんにちは");
const QByteArray kHelloSjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
const QByteArray kHelloEuc = "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf";

struct RoundTrip {
  TEncoding encoding;
  QByteArray bytes;
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodePageRoundTrip, DecodesAndEncodesJapanese) {
  const TCodePage page(GetParam().encoding);
  EXPECT_EQ(page.Decode(GetParam().bytes), kHello);
  EXPECT_EQ(page.Encode(kHello), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Encodings, CodePageRoundTrip,
                         ::testing::Values(RoundTrip{TEncoding::ShiftJis, kHelloSjis},
                                           RoundTrip{TEncoding::EucJp, kHelloEuc},
                                           RoundTrip{TEncoding::Utf8, kHello.toUtf8()}));

struct BadBytes {
  const char* what;
  TEncoding encoding;
  QByteArray bytes;
  QString shown;
};

class CodePageBadBytes : public ::testing::TestWithParam<BadBytes> {};

// A byte that cannot be shown becomes U+FFFD and the text after it still reads right.
TEST_P(CodePageBadBytes, BecomeReplacementMarks) {
  EXPECT_EQ(TCodePage(GetParam().encoding).Decode(GetParam().bytes), GetParam().shown)
      << GetParam().what;
}

// Each expected mark, EF BF BD, is U+FFFD in UTF-8. The hex escapes end where they should because
// the next character, such as y or z, is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageBadBytes,
    ::testing::Values(BadBytes{"lead byte cut off at the end", TEncoding::ShiftJis, "ab\x82",
                               QString::fromUtf8("ab\xEF\xBF\xBD")},
                      BadBytes{"undefined byte in the middle", TEncoding::ShiftJis,
                               "\xa0" + kHelloSjis, QString::fromUtf8("\xEF\xBF\xBD") + kHello},
                      BadBytes{"EUC-JP lead byte without its second", TEncoding::EucJp, "x\xa4y",
                               QString::fromUtf8("x\xEF\xBF\xBDy")},
                      BadBytes{"stray byte in UTF-8", TEncoding::Utf8, "a\xffz",
                               QString::fromUtf8("a\xEF\xBF\xBDz")}));

TEST(CodePage, KeepsBackslashTildeAndNulOfShiftJisPeers) {
  // The length is passed because the text holds a NUL; without it the array would end after "~x",
  // at 9 bytes instead of 11.
  const QByteArray ascii("C:\\dir ~x\0y", 11);
  EXPECT_EQ(TCodePage(TEncoding::ShiftJis).Decode(ascii), QString::fromLatin1(ascii));
  EXPECT_EQ(TCodePage(TEncoding::ShiftJis).Encode(QString::fromLatin1(ascii)), ascii);
}

TEST(CodePage, WritesQuestionMarkForWhatTheEncodingCannotHold) {
  // The emoji is two UTF-16 units but must give a single question mark, and the あ after it must
  // still be encoded, as A4 A2.
  EXPECT_EQ(TCodePage(TEncoding::EucJp).Encode(QString::fromUtf8("a\xF0\x9F\x98\x80あ")),
            "a?\xa4\xa2");
  EXPECT_EQ(TCodePage(TEncoding::ShiftJis).Encode(QString::fromUtf8("é")), "?");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was not set is removed again rather than left empty, since the two states
  // differ.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CodePage, SystemIsUtf8ForTheAsciiLocales) {
  for (const char* locale : {"C", "POSIX", "no_SUCH.locale"}) {
    // LC_ALL overrides the other locale variables, so the result does not depend on the machine's
    // own settings.
    ScopedEnv all("LC_ALL", locale);
    EXPECT_EQ(TCodePage::SystemCharsetName(), "UTF-8") << locale;
    EXPECT_EQ(TCodePage(TEncoding::System).Decode("\xe3\x81\x82"), QString::fromUtf8("あ"));
  }
}

}  // namespace
