/*
 * Turns the room's lines and notices into texts that fit one IRC message each. Both functions
 * clean their input first and measure in bytes of UTF-8, not characters.
 */
#include "RoomLines.h"

#include "LineSplitter.h"
#include "OutsideText.h"

QStringList RoomLineTexts(const TRoomWords& words, const QString& name, const QString& text,
                          bool action, qsizetype budget) {
  const QString line = OutsideText::Clean(text);
  if (line.trimmed().isEmpty()) return {};
  const QString& form = action ? words.acted : words.said;
  QString shownName = OutsideText::Clean(name);
  // With a budget of 400, a name over 100 bytes keeps only its first piece.
  if (Utf8Size(shownName) > budget / 4) shownName = SplitUtf8(shownName, budget / 4).value(0);
  // The words and name are measured around an empty text, since every piece repeats them.
  const qsizetype frame = Utf8Size(form.arg(shownName, QString()));
  QStringList texts;
  for (const QString& piece : SplitUtf8(line, budget - frame))
    texts.append(form.arg(shownName, piece));
  return texts;
}

QStringList NoticeTexts(const QStringList& notices, qsizetype budget) {
  QStringList texts;
  QString joined;
  for (const QString& given : notices) {
    const QString notice = OutsideText::Clean(given);
    if (notice.trimmed().isEmpty()) continue;
    if (!joined.isEmpty() && Utf8Size(joined) + 1 + Utf8Size(notice) <= budget) {
      joined += u' ' + notice;
      continue;
    }
    // What was joined so far goes out before this notice, which keeps the order.
    if (!joined.isEmpty()) texts.append(std::exchange(joined, QString()));
    if (Utf8Size(notice) > budget) {
      texts.append(SplitUtf8(notice, budget));
    } else {
      joined = notice;
    }
  }
  if (!joined.isEmpty()) texts.append(joined);
  return texts;
}
