/*
 * Holds the selection as two spots, each a line number and a position in that line's shown text.
 * Callers' indexes count from the first kept line, so Clamped and PositionOf convert between the
 * two. PartOf cuts the selection down to one line, and Text joins those cuts.
 */
#include "LogSelection.h"

#include <QStringList>
#include <algorithm>

#include "LogText.h"

namespace {

bool IsWordCharacter(QChar c) {
  return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

}  // namespace

TLogSpot TLogSelection::Clamped(int line, int pos) const {
  if (lines_.Empty()) return TLogSpot{lines_.First(), 0};
  const qint64 number = lines_.First() + std::clamp<qint64>(line, 0, lines_.Count() - 1);
  return TLogSpot{number, std::clamp(pos, 0, int(lines_.Text(number).size()))};
}

TLogPosition TLogSelection::PositionOf(const TLogSpot& spot) const {
  return TLogPosition{int(std::max<qint64>(spot.line - lines_.First(), 0)), spot.pos};
}

void TLogSelection::Set(int anchorLine, int anchorPos, int cursorLine, int cursorPos) {
  anchor_ = Clamped(anchorLine, anchorPos);
  cursor_ = Clamped(cursorLine, cursorPos);
}

// Grows both ways from spot.pos, which must lie within the text. In "foo bar", position 3 selects
// "foo", since the character before it belongs to a word.
void TLogSelection::SelectWordAt(TLogSpot spot) {
  if (lines_.Empty()) return Collapse(spot);
  const QString text = lines_.Text(spot.line);
  int begin = spot.pos;
  int end = spot.pos;
  while (begin > 0 && IsWordCharacter(text.at(begin - 1))) --begin;
  while (end < text.size() && IsWordCharacter(text.at(end))) ++end;
  if (begin == end && end < text.size()) ++end;  // not in a word: the character itself
  anchor_ = TLogSpot{spot.line, begin};
  cursor_ = TLogSpot{spot.line, end};
}

void TLogSelection::SelectAll() {
  if (lines_.Empty()) return;
  anchor_ = TLogSpot{lines_.First(), 0};
  cursor_ = TLogSpot{lines_.Last(), int(lines_.Text(lines_.Last()).size())};
}

std::optional<TSelectedPart> TLogSelection::PartOf(qint64 number, int length) const {
  const TLogSpot from = From();
  const TLogSpot to = To();
  if (Empty() || number < from.line || number > to.line) return std::nullopt;
  return TSelectedPart{number == from.line ? from.pos : 0, number == to.line ? to.pos : length,
                       number < to.line};
}

QString TLogSelection::Text() const {
  if (Empty()) return {};
  QStringList parts;
  for (qint64 n = From().line; n <= To().line; ++n) {
    const QString text = lines_.Text(n);
    // Has a value here, as n stays between the selection's ends and the empty case has returned.
    const TSelectedPart part = *PartOf(n, int(text.size()));
    parts.append(text.mid(part.begin, part.end - part.begin));
  }
  return parts.join(QLatin1Char('\n'));
}
