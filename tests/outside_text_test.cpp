#include <gtest/gtest.h>

#include "OutsideText.h"
#include "PrintBytes.h"

namespace {

struct TextCase {
  const char* name;
  QString text;
  QString clean;
};

TEST(OutsideText, EachHiddenCharacterBecomesOneSpaceAndTheRestStays) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
  const TextCase cases[] = {
      {"CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a  b")},
      {"TAB stays", QStringLiteral("a\tb"), QStringLiteral("a\tb")},
      {"NUL and DEL", QString::fromUtf16(u"a\u0000b\u007Fc", 5), QStringLiteral("a b c")},
      {"NEL and CSI", QString::fromUtf16(u"a\u0085b\u009B2Jc"), QStringLiteral("a b 2Jc")},
      {"line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029c"),
       QStringLiteral("a b c")},
      {"right-to-left override", QString::fromUtf16(u"evil\u202Etxt.exe"),
       QStringLiteral("evil txt.exe")},
      {"isolates and marks", QString::fromUtf16(u"\u2066a\u2069\u200Eb\u200F\u061C"),
       QStringLiteral(" a  b  ")},
      {"invisible look-alikes", QString::fromUtf16(u"ali\u200Bce\uFEFF\u2060"),
       QStringLiteral("ali ce  ")},
      {"Japanese and half-width katakana stay", QString::fromUtf16(u"こんにちは ｿｹｯﾄ"),
       QString::fromUtf16(u"こんにちは ｿｹｯﾄ")},
      {"an emoji with its joiner stays", emoji, emoji},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(OutsideText::Clean(c.text), c.clean) << c.name;
    EXPECT_EQ(OutsideText::HasHidden(c.text), c.text != c.clean) << c.name;
  }
}

TEST(OutsideText, BytesOfTheCodePageKeepEveryByteAbove0x7F) {
  // C0 but TAB, and DEL, become spaces; bytes from 0x80 up are parts of Shift_JIS, EUC-JP
  // or UTF-8 characters ("\x81\x40" is a Shift_JIS space, "\xC2\x85" UTF-8's NEL, which
  // only the Unicode rule sees) and stay.
  const QByteArray dirty("a\r\nb\0c\td\x7f\x1f\x80\xff\x81\x40\xC2\x85", 16);
  EXPECT_EQ(OutsideText::CleanBytes(dirty), QByteArray("a  b c\td  \x80\xff\x81\x40\xC2\x85"));
}

}  // namespace
