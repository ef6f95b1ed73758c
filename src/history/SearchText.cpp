#include "SearchText.h"

#include <QChar>

#include "OutsideText.h"

namespace SearchText {
namespace {

// Put after each run in ShownWords: a private-use character, a word for unicode61, so that
// the runs on either side of punctuation never join into one phrase.
constexpr char16_t kRunEnd = 0xE000;

// Scripts written without spaces between words, by fixed ranges (never the Unicode tables
// of the Qt at hand, which may change: the indexed words must stay what they were).
bool WrittenWithoutSpaces(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x1100, 0x11FF},    // Hangul Jamo
      {0x3005, 0x3007},    // 々 〆 〇
      {0x3021, 0x3029},    // Hangzhou numerals
      {0x3031, 0x3035},    // kana repeat marks
      {0x303B, 0x303C},    // 〻 〼
      {0x3041, 0x3096},    // Hiragana
      {0x309D, 0x309F},    // ゝ ゞ ゟ
      {0x30A1, 0x30FA},    // Katakana
      {0x30FC, 0x30FF},    // ー ヽ ヾ ヿ
      {0x3105, 0x312F},    // Bopomofo
      {0x3131, 0x318E},    // Hangul compatibility Jamo
      {0x31A0, 0x31BF},    // Bopomofo extended
      {0x31F0, 0x31FF},    // Katakana phonetic extensions
      {0x3400, 0x4DBF},    // CJK extension A
      {0x4E00, 0x9FFF},    // CJK unified ideographs
      {0xA960, 0xA97F},    // Hangul Jamo extended A
      {0xAC00, 0xD7A3},    // Hangul syllables
      {0xD7B0, 0xD7FF},    // Hangul Jamo extended B
      {0xF900, 0xFAFF},    // CJK compatibility ideographs
      {0xFF66, 0xFF9F},    // half-width Katakana
      {0xFFA0, 0xFFDC},    // half-width Hangul
      {0x1B000, 0x1B16F},  // Kana supplement and extensions
      {0x20000, 0x3FFFF},  // CJK extensions B and beyond
  };
  for (const Range& range : kRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// A character and the combining marks after it, as units [start, end) of its text.
struct TElement {
  int start = 0;
  int end = 0;
  bool unspaced = false;  // of a script written without spaces
  bool word = false;      // a letter, digit or mark: part of a word for unicode61
};

char32_t CodePointAt(const QString& text, int i, int* units) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    *units = 2;
    return QChar::surrogateToUcs4(c, text.at(i + 1));
  }
  *units = 1;
  return c.unicode();
}

bool IsMark(char32_t c) {
  return QChar::isMark(c);
}

std::vector<TElement> Elements(const QString& text) {
  std::vector<TElement> elements;
  for (int i = 0; i < text.size();) {
    int units = 0;
    const char32_t c = CodePointAt(text, i, &units);
    if (IsMark(c) && !elements.empty()) {
      elements.back().end = i + units;
      elements.back().word = true;
    } else {
      elements.push_back({i, i + units, WrittenWithoutSpaces(c),
                          QChar::isLetterOrNumber(c) || IsMark(c) ||
                              QChar::category(c) == QChar::Other_PrivateUse});
    }
    i += units;
  }
  return elements;
}

// Control characters are never part of a word (the rule for text from outside makes them
// spaces); the marks of highlight() are among them.
QString Cleaned(QStringView units) {
  return OutsideText::Clean(units.toString());
}

QStringView Units(const QString& text, const TElement& element) {
  return QStringView(text).mid(element.start, element.end - element.start);
}

// Calls run(first, last) for every run [first, last) of unspaced elements and other(i)
// for every other element, in order.
template <typename Run, typename Other>
void ForEachRun(const std::vector<TElement>& elements, Run run, Other other) {
  for (size_t i = 0; i < elements.size();) {
    if (!elements[i].unspaced) {
      other(i++);
      continue;
    }
    size_t last = i;
    while (last < elements.size() && elements[last].unspaced) ++last;
    run(i, last);
    i = last;
  }
}

}  // namespace

QString IndexedWords(const QString& text) {
  const std::vector<TElement> elements = Elements(text);
  QString words;
  words.reserve(text.size() * 2);
  ForEachRun(
      elements,
      [&](size_t first, size_t last) {
        words += u' ';
        for (size_t i = first; i + 1 < last; ++i) {
          words += Units(text, elements[i]);
          words += Units(text, elements[i + 1]);
          words += u' ';
        }
        words += Units(text, elements[last - 1]);
        words += u' ';
      },
      [&](size_t i) { words += Cleaned(Units(text, elements[i])); });
  return words;
}

QString NameWord(const QString& name) {
  QByteArray bytes = name.toUtf8();
  for (char& c : bytes) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return QLatin1Char('n') + QString::fromLatin1(bytes.toHex());
}

TShownWords ShownWords(const QString& text) {
  const std::vector<TElement> elements = Elements(text);
  TShownWords shown;
  auto put = [&](QStringView units, int from) {
    for (int k = 0; k < units.size(); ++k) {
      const char16_t c = units[k].unicode();
      const bool control = OutsideText::IsHidden(c) || c == kRunEnd;
      shown.text += control ? QChar(u' ') : units[k];
      shown.origin.push_back(from < 0 ? -1 : from + k);
    }
  };
  ForEachRun(
      elements,
      [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          put(u" ", -1);
          put(Units(text, elements[i]), elements[i].start);
        }
        put(u" ", -1);
        put(QStringView(&kRunEnd, 1), -1);
        put(u" ", -1);
      },
      [&](size_t i) { put(Units(text, elements[i]), elements[i].start); });
  return shown;
}

namespace {

// One word of a search as a phrase for the index and one for the highlighter.
struct TPhrases {
  QString index;
  QString shown;
};

QString Quoted(const QString& pieces, bool prefix) {
  QString escaped = pieces;
  escaped.replace(u'"', QStringLiteral("\"\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"') + (prefix ? QStringLiteral("*") : QString());
}

// A run of the search's word must end where a run of the text ends when more of the word
// follows it; one that ends the word may go on in the text.
TPhrases PhrasesOf(const QString& word) {
  const std::vector<TElement> elements = Elements(word);
  QString index, shown;
  bool prefix = false;
  auto wordAfter = [&](size_t from) {
    for (size_t i = from; i < elements.size(); ++i) {
      if (elements[i].word) return true;
    }
    return false;
  };
  ForEachRun(
      elements,
      [&](size_t first, size_t last) {
        const bool ends = !wordAfter(last);
        index += u' ';
        for (size_t i = first; i + 1 < last; ++i) {
          index += Units(word, elements[i]);
          index += Units(word, elements[i + 1]);
          index += u' ';
        }
        if (last - first == 1 || !ends) {
          index += Units(word, elements[last - 1]);
          index += u' ';
        }
        prefix = ends && last - first == 1;
        for (size_t i = first; i < last; ++i) {
          shown += u' ';
          shown += Units(word, elements[i]);
          shown += u' ';
        }
        if (!ends) {
          shown += u' ';
          shown += QChar(kRunEnd);
          shown += u' ';
        }
      },
      [&](size_t i) {
        const QString units = Cleaned(Units(word, elements[i]));
        index += units;
        shown += units;
      });
  return {Quoted(index, prefix), Quoted(shown, false)};
}

// Words apart by any white space, the ideographic space among it.
QStringList SplitAtSpaces(const QString& text) {
  QStringList words;
  QString word;
  for (const QChar c : text) {
    if (!c.isSpace()) {
      word += c;
    } else if (!word.isEmpty()) {
      words << word;
      word.clear();
    }
  }
  if (!word.isEmpty()) words << word;
  return words;
}

bool HasWord(const QString& word) {
  for (const TElement& element : Elements(word)) {
    if (element.word) return true;
  }
  return false;
}

}  // namespace

TWordsMatch MatchWords(const QString& words, int longest, int mostWords) {
  QString looked = words.left(longest);
  if (!looked.isEmpty() && looked.back().isHighSurrogate()) looked.chop(1);
  TWordsMatch match;
  QStringList index, shown;
  bool given = false;
  for (const QString& word : SplitAtSpaces(looked)) {
    if (index.size() >= mostWords) break;
    given = true;
    if (!HasWord(word)) continue;
    const TPhrases phrases = PhrasesOf(word);
    index << phrases.index;
    shown << phrases.shown;
  }
  match.nothing = given && index.isEmpty();
  if (!index.isEmpty()) {
    match.index = QStringLiteral("{words} : (") + index.join(QStringLiteral(" AND ")) + u')';
    match.shown = shown.join(QStringLiteral(" OR "));
  }
  return match;
}

QList<THistorySpan> Spans(const QString& highlighted, const std::vector<int>& origin) {
  QList<THistorySpan> spans;
  int at = 0;  // in the shown text, without the marks
  int opened = -1;
  auto close = [&](int end) {
    int first = opened, last = end - 1;
    while (first < end && (first >= int(origin.size()) || origin[first] < 0)) ++first;
    while (last >= first && (last >= int(origin.size()) || origin[last] < 0)) --last;
    if (first > last) return;
    const int start = origin[first], stop = origin[last] + 1;
    if (!spans.isEmpty() && spans.back().start + spans.back().length >= start) {
      spans.back().length = std::max(spans.back().length, stop - spans.back().start);
    } else {
      spans.append({start, stop - start});
    }
  };
  for (const QChar c : highlighted) {
    if (c == kOpen) {
      opened = at;
    } else if (c == kClose) {
      if (opened >= 0) close(at);
      opened = -1;
    } else {
      ++at;
    }
  }
  return spans;
}

}  // namespace SearchText
