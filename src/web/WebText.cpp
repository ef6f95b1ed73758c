/*
 * Decides what a typed name, line or line id may be. The two Check functions clean the text first
 * and measure the result, giving back either the text or a refusal, while IsLineId changes
 * nothing.
 */
#include "WebText.h"

#include "OutsideText.h"

namespace WebText {

namespace {

// A character no name may hold: what OutsideText makes a space, TAB, and every other
// invisible format or separator character but the joiners; a surrogate without its pair.
bool RefusedInName(char32_t c, QChar::Category category) {
  if (c == u'\t' || OutsideText::IsHidden(c)) return true;
  // The joiners are format characters themselves, so they must pass before the switch; U+200B, of
  // the same category, is refused there.
  if (c == 0x200C || c == 0x200D) return false;
  switch (category) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Runs of white space as one space, none at either end.
QString Simplified(const QString& text) {
  QString result;
  result.reserve(text.size());
  bool space = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      // A space is noted here and written only ahead of a further character, so "  a  b " becomes
      // "a b".
      space = !result.isEmpty();
      continue;
    }
    if (space) result += u' ';
    space = false;
    result += c;
  }
  return result;
}

}  // namespace

qsizetype CodePoints(const QString& text) {
  // Starts from UTF-16 units and takes one off per pair: a letter and an emoji of two units give 3
  // - 1 = 2. A lone surrogate counts as one.
  qsizetype count = text.size();
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
      --count;
      ++i;
    }
  }
  return count;
}

TChecked CheckName(const QString& typed, int mostCharacters) {
  const QString composed = typed.normalized(QString::NormalizationForm_C);
  // Runs before Simplified, which would turn a line feed into a plain space and let it through.
  for (qsizetype i = 0; i < composed.size(); ++i) {
    char32_t c = composed[i].unicode();
    if (composed[i].isHighSurrogate() && i + 1 < composed.size() &&
        composed[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(composed[i], composed[i + 1]);
      ++i;
    }
    if (RefusedInName(c, QChar::category(c))) {
      return {{}, QStringLiteral("A name cannot hold control or invisible characters.")};
    }
  }
  const QString name = Simplified(composed);
  if (name.isEmpty()) return {{}, QStringLiteral("Type a name.")};
  if (name.contains(u'<') || name.contains(u'>')) {
    return {{}, QStringLiteral("A name cannot hold < or >.")};
  }
  if (CodePoints(name) > mostCharacters) {
    return {{}, QStringLiteral("A name has at most %1 characters.").arg(mostCharacters)};
  }
  return {name, {}};
}

TChecked CheckLine(const QString& typed, int mostCharacters) {
  const QString line = OutsideText::Clean(typed);
  // Trimmed for this test only; the line keeps its leading and trailing spaces.
  if (line.trimmed().isEmpty()) return {{}, QStringLiteral("The line is empty.")};
  if (CodePoints(line) > mostCharacters) {
    return {{}, QStringLiteral("A line has at most %1 characters.").arg(mostCharacters)};
  }
  return {line, {}};
}

bool IsLineId(const QString& text) {
  if (text.isEmpty() || text.size() > 64) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Spelled out as ASCII ranges, since QChar::isLetterOrNumber would accept letters of other
    // scripts.
    const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                         (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace WebText
