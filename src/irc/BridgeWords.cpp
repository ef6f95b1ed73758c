/*
 * Writes and reads the text that bridges exchange: names packed into answer lines, and arrival and
 * departure notices. Encoding leaves no space inside a name, so a space can separate names and the
 * reader can split on it before decoding.
 */
#include "BridgeWords.h"

#include <QByteArray>

#include "LineSplitter.h"

QString EncodeBridgeName(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  QString word;
  for (unsigned char c : bytes) {
    // A space becomes "%20" and "%" itself "%25", so a decoder can take each "%" as the start of
    // an escape.
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      word += QStringLiteral("%%1").arg(int(c), 2, 16, QChar(u'0')).toUpper();
    } else {
      word += QChar(c);  // a byte of UTF-8, put back together below
    }
  }
  return QString::fromUtf8(word.toLatin1());
}

std::optional<QString> DecodeBridgeName(const QString& word) {
  const QByteArray bytes = word.toUtf8();
  QByteArray name;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      name += bytes[i];
      continue;
    }
    // Both digits must be there: "%41" passes, "%4" makes the whole name malformed.
    if (i + 2 >= bytes.size()) return std::nullopt;
    bool ok = false;
    const int value = bytes.mid(i + 1, 2).toInt(&ok, 16);
    if (!ok) return std::nullopt;
    name += char(value);
    i += 2;
  }
  return QString::fromUtf8(name);
}

QStringList FormNamesAnswer(const QStringList& names, qsizetype maxBytes) {
  QStringList lines;
  QString line;
  for (const QString& name : names) {
    const QString word = EncodeBridgeName(name);
    if (Utf8Size(word) + 2 > maxBytes) continue;
    // The 2 is the mark and its space, the 1 the space between names. With maxBytes 7, ab, cd and
    // ef give "+ ab cd" (exactly 7 bytes) and ". ef".
    if (!line.isEmpty() && Utf8Size(line) + 1 + Utf8Size(word) + 2 > maxBytes) {
      lines.append(QStringLiteral("+ ") + line);
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  lines.append(QStringLiteral(". ") + line);
  if (lines.last() == QStringLiteral(". ")) lines.last() = QStringLiteral(".");
  return lines;
}

QString ArrivalWords(const QString& name) {
  return QString::fromUtf16(kArrivalPrefix) + name + QString::fromUtf16(kArrivalSuffix);
}

QString DepartureWords(const QString& name) {
  return QString::fromUtf16(kArrivalPrefix) + name + QString::fromUtf16(kDepartureSuffix);
}

std::optional<TRoomNotice> ParseRoomNotice(const QString& text) {
  const QString prefix = QString::fromUtf16(kArrivalPrefix);
  if (!text.startsWith(prefix)) return std::nullopt;
  for (const bool arrival : {true, false}) {
    const QString suffix = QString::fromUtf16(arrival ? kArrivalSuffix : kDepartureSuffix);
    // The strict comparison refuses a notice with no name between prefix and suffix.
    if (text.endsWith(suffix) && text.size() > prefix.size() + suffix.size()) {
      return TRoomNotice{arrival,
                         text.mid(prefix.size(), text.size() - prefix.size() - suffix.size())};
    }
  }
  return std::nullopt;
}
