/*
 * Turns member names and room lines into the words bridges exchange, and parses such words back.
 * EncodeBridgeName supplies the words that FormNamesAnswer packs into lines, and DecodeBridgeName
 * undoes one word on the receiving side. For lines and notices, Cut splits a form at its
 * placeholders, Inside takes what lies between its outer parts, and ReadBridgeLine or
 * ReadRoomNotice makes sense of that. No state is kept between calls, and a text that fits no form
 * comes back as nullopt.
 */
#include "BridgeWords.h"

#include <QByteArray>

#include "LineSplitter.h"

QString BridgeRealname() {
  return QString::fromUtf16(kBridgeRealname) + QStringLiteral(" (kelvane-host)");
}

QString EncodeBridgeName(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  QString word;
  for (unsigned char c : bytes) {
    // Escaping the space lets FormNamesAnswer join names with spaces: "a b" becomes a%20b. '%' is
    // escaped as well, or a name that itself holds "%20" would come back with a space.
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
    // Both hex digits must be present: in "%4", i + 2 is 2 and so is the size, so the whole word
    // is refused.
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
    // The 2 is the mark and its space. With maxBytes 7, the names a, bb and ccc give "+ a bb",
    // because adding ccc would take 4 + 1 + 3 + 2 = 10 bytes, and then ". ccc".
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

namespace {

// A form of the room's words cut where its name (%1) and text (%2) go: head %1 middle %2
// tail, or head %1 tail for a form without a text.
struct TForm {
  QString head;
  QString middle;
  QString tail;
  bool valid = false;
};

TForm Cut(const QString& form) {
  TForm cut;
  const qsizetype name = form.indexOf(QStringLiteral("%1"));
  if (name < 0) return cut;
  cut.head = form.left(name);
  const qsizetype text = form.indexOf(QStringLiteral("%2"), name + 2);
  if (text < 0) {
    cut.tail = form.mid(name + 2);
  } else {
    cut.middle = form.mid(name + 2, text - name - 2);
    cut.tail = form.mid(text + 2);
  }
  cut.valid = true;
  return cut;
}

// What lies between the form's head and tail in text, if text has both.
std::optional<QString> Inside(const QString& text, const TForm& form) {
  // Checking the length first keeps head and tail from matching the same characters of a short
  // text.
  if (!form.valid || text.size() < form.head.size() + form.tail.size() ||
      !text.startsWith(form.head) || !text.endsWith(form.tail)) {
    return std::nullopt;
  }
  return text.mid(form.head.size(), text.size() - form.head.size() - form.tail.size());
}

std::optional<TBridgeLine> ReadForm(const QString& line, const QString& form, bool action,
                                    const QStringList& known) {
  const TForm cut = Cut(form);
  const std::optional<QString> inside = Inside(line, cut);
  if (!inside || cut.middle.isEmpty()) return std::nullopt;
  qsizetype nameLength = -1;
  for (const QString& name : known) {
    if (name.size() > nameLength && inside->startsWith(name + cut.middle)) nameLength = name.size();
  }
  // No known name fits, so the first separator ends the name; the search starts at 1 to leave the
  // name at least one character. With the form "<%1> %2", the line "<a> b> hi" reads as a saying
  // "b> hi", but as "a> b" saying "hi" when that name is known.
  if (nameLength <= 0) nameLength = inside->indexOf(cut.middle, 1);
  if (nameLength <= 0) return std::nullopt;
  return TBridgeLine{inside->left(nameLength), inside->mid(nameLength + cut.middle.size()), action};
}

}  // namespace

std::optional<TBridgeLine> ReadBridgeLine(const QString& line, const TRoomWords& words,
                                          const QStringList& known) {
  if (std::optional<TBridgeLine> said = ReadForm(line, words.said, false, known)) return said;
  return ReadForm(line, words.acted, true, known);
}

std::optional<TRoomNotice> ReadRoomNotice(const QString& text, const TRoomWords& words) {
  for (const bool arrival : {true, false}) {
    const TForm cut = Cut(arrival ? words.entered : words.left);
    const std::optional<QString> name = Inside(text, cut);
    // An empty name counts as no match, so the other form still gets its turn.
    if (!name || name->isEmpty()) continue;
    // Another notice's beginning inside: several notices in one.
    if (!cut.head.isEmpty() && name->contains(cut.head))
      return TRoomNotice{TRoomNotice::TKind::Several, QString()};
    return TRoomNotice{arrival ? TRoomNotice::TKind::Arrival : TRoomNotice::TKind::Departure,
                       *name};
  }
  return std::nullopt;
}
