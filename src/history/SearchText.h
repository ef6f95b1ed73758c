#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "HistoryLine.h"

// How the history's texts become the words of its search index, and a search's words the
// index's query. The index is SQLite's FTS5 with its unicode61 tokenizer (letter case
// folded, diacritics removed), which finds the words of spaced text but takes a run of
// Japanese, Chinese or Korean characters for one word. So each such run is given to it as
// its overlapping pairs of characters and its last character ("今日は" as "今日 日は は"):
// any substring of two characters or more is then a phrase of pairs, and one character
// the first character of a pair. (SQLite's trigram tokenizer finds no substring shorter
// than three characters, which most Japanese words are.)
//
// What is indexed for a text is a pure function of it, fixed for a schema version: the
// index's rows are deleted by giving the same words again.
namespace SearchText {

// The marks around a match in what FTS5's highlight() returns; never in an indexed text.
inline constexpr QChar kOpen{0x01};
inline constexpr QChar kClose{0x02};

// The words the index holds for a line's text.
QString IndexedWords(const QString& text);
// One word standing for a whole name (its UTF-8 in hexadecimal, A to Z as a to z), so
// that a name is found whole and only in the index's column of names.
QString NameWord(const QString& name);

// A text as the highlighter reads it (each character of a run its own word, a mark at the
// run's end), and for each of its code units the unit of the original text it came from,
// -1 for what was put in.
struct TShownWords {
  QString text;
  std::vector<int> origin;
};
TShownWords ShownWords(const QString& text);

// A search's words as FTS5 expressions: every word a quoted phrase, so that nothing the
// user types is the query language.
struct TWordsMatch {
  QString index;         // for the index (column "words"); empty when there are no words
  QString shown;         // the same words for the highlighter's table of ShownWords texts
  bool nothing = false;  // words were given, but none of them can be found (punctuation)
};
// The first `mostWords` words of the first `longest` characters.
TWordsMatch MatchWords(const QString& words, int longest, int mostWords);

// The matches that `highlighted` (ShownWords' text with kOpen and kClose around them)
// marks, as spans of the original text.
QList<THistorySpan> Spans(const QString& highlighted, const std::vector<int>& origin);

}  // namespace SearchText
