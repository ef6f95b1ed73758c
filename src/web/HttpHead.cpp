/*
 * Parses the head of an HTTP request out of bytes that may still be arriving. ReadHttpHead first
 * looks for the empty line that ends the head, within the byte limit, then splits what precedes it
 * into a request line and fields, each checked before it is stored. Fields keep their order and
 * duplicates, and the lookups scan them from the first.
 */
#include "HttpHead.h"

namespace {

bool IsToken(const QByteArray& text) {
  if (text.isEmpty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || QByteArray("()<>@,;:\\\"/[]?={}").contains(c)) return false;
  }
  return true;
}

bool ReadRequestLine(const QByteArray& line, THttpHead& head) {
  // Splitting at each single space keeps empty parts, so a doubled space gives four parts and is
  // refused.
  const QList<QByteArray> parts = line.split(' ');
  if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty()) return false;
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
  for (const char c : parts[1]) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  head.method = parts[0];
  head.target = parts[1];
  head.version = parts[2];
  return true;
}

bool ReadField(const QByteArray& line, THttpHead& head) {
  const qsizetype colon = line.indexOf(':');
  // Refuses a line without a colon (-1) and one with an empty name (0). Later colons stay in the
  // value: "Host: a:80" gives "a:80".
  if (colon <= 0) return false;
  const QByteArray name = line.left(colon);
  if (!IsToken(name)) return false;  // no space before the colon either
  const QByteArray value = line.mid(colon + 1).trimmed();
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  head.fields.append({name, value});
  return true;
}

}  // namespace

QByteArray THttpHead::Field(const QByteArray& name) const {
  for (const auto& field : fields) {
    if (field.first.compare(name, Qt::CaseInsensitive) == 0) return field.second;
  }
  return {};
}

bool THttpHead::HasField(const QByteArray& name) const {
  for (const auto& field : fields) {
    if (field.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool THttpHead::FieldHasToken(const QByteArray& name, const QByteArray& token) const {
  for (const auto& field : fields) {
    if (field.first.compare(name, Qt::CaseInsensitive) != 0) continue;
    for (const QByteArray& part : field.second.split(',')) {
      if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

QByteArray THttpHead::Path() const {
  const qsizetype query = target.indexOf('?');
  return query < 0 ? target : target.left(query);
}

EHttpHead ReadHttpHead(const QByteArray& bytes, qsizetype most, THttpHead& head,
                       qsizetype& length) {
  qsizetype end = -1;
  qsizetype endLength = 0;
  // For "GET / HTTP/1.1" CR LF CR LF, the first LF is byte 15, so end is 15, endLength 3 and the
  // length 18.
  for (qsizetype i = 0; i < bytes.size() && i < most; ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = i;
      endLength = 2;
      break;
    }
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      end = i;
      endLength = 3;
      break;
    }
  }
  if (end < 0) {
    // Bytes that already reach the limit without an end cannot become an acceptable head, so
    // waiting for more is pointless.
    return bytes.size() >= most ? EHttpHead::TooLarge : EHttpHead::Incomplete;
  }
  // The loop bounds only the first LF; the rest of the ending may still cross the limit.
  if (end + endLength > most) return EHttpHead::TooLarge;
  head = THttpHead();
  QList<QByteArray> lines = bytes.left(end).split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  if (lines.isEmpty() || !ReadRequestLine(lines.first(), head)) return EHttpHead::Malformed;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (!ReadField(lines[i], head)) return EHttpHead::Malformed;
  }
  length = end + endLength;
  return EHttpHead::Complete;
}
