#pragma once

#include <QString>
#include <QStringList>

// Splits text into pieces of at most maxBytes bytes of UTF-8 each (maxBytes is taken as at
// least 4, one code point), cut only between graphemes (between code points where one
// grapheme alone is longer than a piece), and before a space when one falls in the last
// quarter of a piece, so that words stay whole where they can: the space begins the next
// piece, since servers drop the spaces at the end of a line. Joined in order the pieces
// are exactly the text; an empty text gives no piece.
QStringList SplitUtf8(const QString& text, qsizetype maxBytes);

// The bytes of text in UTF-8 (a lone surrogate counted as the three of U+FFFD).
qsizetype Utf8Size(const QString& text);
