/*
 * Turns the bytes of a channel line into text, and takes apart or builds CTCP messages. The
 * functions share no state, but their order matters: ParseCtcp needs the \x01 at the start of the
 * decoded text, and StripIrcFormatting replaces such control characters, so CTCP has to be
 * recognised before formatting is stripped.
 */
#include "IrcText.h"

#include <QStringDecoder>

#include "OutsideText.h"

namespace {

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
bool IsHexDigit(QChar c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Skips up to `most` characters from pos that satisfy `accept`; returns how many.
template <typename Accept>
qsizetype SkipRun(const QString& text, qsizetype pos, qsizetype most, Accept accept) {
  qsizetype count = 0;
  while (count < most && pos + count < text.size() && accept(text[pos + count])) ++count;
  return count;
}

// Length of the colour arguments after a 0x03 (digits) or 0x04 (hex) at pos.
qsizetype ColourArguments(const QString& text, qsizetype pos, bool hex) {
  // The width caps each number, so the text after it survives: after 0x03, "123" gives 2 and the
  // "3" stays, and "4,12x" gives 1 + 1 + 2 = 4. In "4,x" the comma has no number behind it, so the
  // length is 1 and ",x" stays.
  const qsizetype width = hex ? 6 : 2;
  const auto accept = [hex](QChar c) { return hex ? IsHexDigit(c) : IsDigit(c); };
  const qsizetype fore = SkipRun(text, pos, width, accept);
  if (fore == 0) return 0;
  qsizetype length = fore;
  if (pos + length < text.size() && text[pos + length] == u',') {
    const qsizetype back = SkipRun(text, pos + length + 1, width, accept);
    if (back > 0) length += 1 + back;
  }
  return length;
}

}  // namespace

QString DecodeIrcText(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end of the bytes an error instead of holding it for
  // a next call, so such a line falls back to Latin-1 too.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

QString StripIrcFormatting(const QString& text) {
  QString plain;
  plain.reserve(text.size());
  for (qsizetype pos = 0; pos < text.size(); ++pos) {
    const char16_t c = text[pos].unicode();
    switch (c) {
      case 0x02:
      case 0x0F:
      case 0x11:
      case 0x16:
      case 0x1D:
      case 0x1E:
      case 0x1F:
        break;
      case 0x03:
        // This leaves pos on the last argument character, and the loop's ++pos steps past it. With
        // no arguments only the code itself goes.
        pos += ColourArguments(text, pos + 1, false);
        break;
      case 0x04:
        pos += ColourArguments(text, pos + 1, true);
        break;
      default:
        plain += text[pos];
    }
  }
  return OutsideText::Clean(plain);
}

std::optional<TCtcp> ParseCtcp(const QString& text) {
  if (!text.startsWith(QChar(1))) return std::nullopt;
  QString inner = text.mid(1);
  if (inner.endsWith(QChar(1))) inner.chop(1);
  const qsizetype space = inner.indexOf(u' ');
  TCtcp ctcp;
  ctcp.command = (space < 0 ? inner : inner.left(space)).toUpper();
  // Only the first space divides: "PING 1 2" gives the argument "1 2".
  if (space >= 0) ctcp.argument = inner.mid(space + 1);
  // Reached by a lone \x01, by two with nothing between them, and by a space right after the
  // first.
  if (ctcp.command.isEmpty()) return std::nullopt;
  return ctcp;
}

QString FormCtcp(const QString& command, const QString& argument) {
  QString text = QChar(1) + command;
  if (!argument.isEmpty()) text += u' ' + argument;
  return text + QChar(1);
}
