#include "CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool IsUtf8Name(const QByteArray& name) {
  const QByteArray upper = name.toUpper();
  return upper == "UTF-8" || upper == "UTF8";
}

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
int Utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Runs converter over input into UTF-8 or into the target set. On a sequence it cannot
// convert it writes replacement and skips skip(input) bytes, so it always reaches the end.
template <class Skip>
QByteArray Convert(iconv_t converter, const QByteArray& input, const QByteArray& replacement,
                   Skip skip) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  QByteArray output;
  char buffer[4096];
  char* in = const_cast<char*>(input.constData());
  size_t inLeft = size_t(input.size());
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    output.append(buffer, qsizetype(out - buffer));
    if (result != size_t(-1) || error == E2BIG) continue;
    // EILSEQ (a sequence the set cannot convert) or EINVAL (cut off at the end).
    const size_t skipped = std::min(inLeft, size_t(skip(static_cast<unsigned char>(*in))));
    in += skipped;
    inLeft -= skipped;
    output += replacement;
  }
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  iconv(converter, nullptr, nullptr, &out, &outLeft);  // the shift state back to initial
  output.append(buffer, qsizetype(out - buffer));
  return output;
}

}  // namespace

struct TCodePage::Converters {
  iconv_t decoder = kNoConverter;  // charset -> UTF-8
  iconv_t encoder = kNoConverter;  // UTF-8 -> charset
  ~Converters() {
    if (decoder != kNoConverter) iconv_close(decoder);
    if (encoder != kNoConverter) iconv_close(encoder);
  }
};

QByteArray TCodePage::SystemCharsetName() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (locale == locale_t(0)) return "UTF-8";
  QByteArray name = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  // glibc names plain ASCII "ANSI_X3.4-1968"; such a locale has no 8-bit set of its own.
  if (name.isEmpty() || name == "ANSI_X3.4-1968" || name.toUpper() == "ASCII" ||
      name.toUpper() == "US-ASCII") {
    return "UTF-8";
  }
  return name;
}

QString TCodePage::Caption(TEncoding encoding) {
  switch (encoding) {
    case TEncoding::System:
      return QStringLiteral("System");
    case TEncoding::ShiftJis:
      return QStringLiteral("Shift_JIS");
    case TEncoding::EucJp:
      return QStringLiteral("EUC-JP");
    case TEncoding::Utf8:
      return QStringLiteral("UTF-8");
  }
  return {};
}

TCodePage::TCodePage(TEncoding encoding)
    : encoding_(encoding), converters_(std::make_shared<Converters>()) {
  switch (encoding) {
    case TEncoding::System:
      charset_ = SystemCharsetName();
      break;
    case TEncoding::ShiftJis:
      // Peers on Japanese Windows write code page 932: Shift_JIS with its backslash and
      // tilde kept as ASCII and the vendor characters added.
      charset_ = "CP932";
      break;
    case TEncoding::EucJp:
      charset_ = "EUC-JP";
      break;
    case TEncoding::Utf8:
      charset_ = "UTF-8";
      break;
  }
  utf8_ = IsUtf8Name(charset_);
  if (utf8_) return;
  converters_->decoder = iconv_open("UTF-8", charset_.constData());
  converters_->encoder = iconv_open(charset_.constData(), "UTF-8");
  if (converters_->decoder == kNoConverter || converters_->encoder == kNoConverter) {
    // A locale whose set iconv does not know: read and write UTF-8 rather than nothing.
    utf8_ = true;
    charset_ = "UTF-8";
  }
}

QString TCodePage::Decode(const QByteArray& bytes) const {
  if (utf8_ || bytes.isEmpty()) return QString::fromUtf8(bytes);
  return QString::fromUtf8(
      Convert(converters_->decoder, bytes, "\xEF\xBF\xBD", [](unsigned char) { return 1; }));
}

QByteArray TCodePage::Encode(const QString& text) const {
  const QByteArray utf8 = text.toUtf8();
  if (utf8_ || utf8.isEmpty()) return utf8;
  return Convert(converters_->encoder, utf8, "?", Utf8Length);
}
