#include "OutsideText.h"

namespace OutsideText {

bool IsHidden(char32_t c) {
  if (c < 0x20) return c != u'\t';
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;  // DEL and C1
  switch (c) {
    case 0x061C:
    case 0x200B:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB);
}

QString Clean(QString text) {
  // Every character of the rule is in the Basic Multilingual Plane, so a surrogate (half
  // of a character beyond it) is never one of them.
  for (QChar& c : text) {
    if (IsHidden(c.unicode())) c = u' ';
  }
  return text;
}

bool HasHidden(const QString& text) {
  for (const QChar c : text) {
    if (IsHidden(c.unicode())) return true;
  }
  return false;
}

QByteArray CleanBytes(QByteArray bytes) {
  for (char& byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x80 && IsHidden(value)) byte = ' ';
  }
  return bytes;
}

}  // namespace OutsideText
