#pragma once

#include <QString>

// What a browser person may type as a name and as a line, and how the page's side makes it
// one: pure functions over Unicode text, before the room's code page comes into it.
namespace WebText {

// A text made fit, or the sentence that says why it cannot be (then `text` is empty).
struct TChecked {
  QString text;
  QString refusal;
};

// A name: composed (NFC), runs of white space made one space, trimmed. Refused when it
// is empty, holds a control, format or separator character (those of OutsideText, TAB,
// the other invisible format characters; the joiners U+200C and U+200D are allowed), holds
// "<" or ">" (which frame a speaker's name in the room's lines), or is longer than
// `mostCharacters` code points.
TChecked CheckName(const QString& typed, int mostCharacters);

// A line: each character of OutsideText's rule made a space. Refused when nothing but
// white space is left, or when it is longer than `mostCharacters` code points.
TChecked CheckLine(const QString& typed, int mostCharacters);

// The number of code points (a pair of surrogates is one).
qsizetype CodePoints(const QString& text);

// Whether text can be a line's id from a page: 1 to 64 of A-Z, a-z, 0-9, "-" and "_".
bool IsLineId(const QString& text);

}  // namespace WebText
