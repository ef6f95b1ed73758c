/*
 * Cuts text into pieces that fit a byte limit. Units first breaks the text into parts that must
 * stay whole, each with its UTF-8 size; SplitUtf8 then adds them up and closes a piece before the
 * unit that would overflow it, or at a late space.
 */
#include "LineSplitter.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace {

struct TUnit {
  qsizetype begin;
  qsizetype end;
  qsizetype bytes;
};

qsizetype Utf8SizeOf(const QString& text, qsizetype begin, qsizetype end) {
  qsizetype bytes = 0;
  for (qsizetype i = begin; i < end; ++i) {
    const char16_t c = text[i].unicode();
    // A surrogate pair is two QChars but one code point of four bytes; stepping over the second
    // half keeps it from being counted again.
    if (QChar::isHighSurrogate(c) && i + 1 < end && QChar::isLowSurrogate(text[i + 1].unicode())) {
      bytes += 4;
      ++i;
    } else if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// The graphemes of text; one longer than maxBytes is given as its code points.
std::vector<TUnit> Units(const QString& text, qsizetype maxBytes) {
  std::vector<TUnit> units;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype begin = 0;
  for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
    const qsizetype bytes = Utf8SizeOf(text, begin, end);
    if (bytes <= maxBytes) {
      units.push_back({begin, end, bytes});
    } else {
      for (qsizetype i = begin; i < end;) {
        const bool pair = QChar::isHighSurrogate(text[i].unicode()) && i + 1 < end &&
                          QChar::isLowSurrogate(text[i + 1].unicode());
        const qsizetype next = i + (pair ? 2 : 1);
        units.push_back({i, next, Utf8SizeOf(text, i, next)});
        i = next;
      }
    }
    begin = end;
  }
  return units;
}

}  // namespace

qsizetype Utf8Size(const QString& text) {
  return Utf8SizeOf(text, 0, text.size());
}

QStringList SplitUtf8(const QString& text, qsizetype maxBytes) {
  // A code point takes up to 4 bytes, so with this minimum every unit fits a piece of its own.
  maxBytes = std::max<qsizetype>(maxBytes, 4);
  QStringList pieces;
  qsizetype start = 0;      // where the current piece begins
  qsizetype bytes = 0;      // its bytes so far
  qsizetype spaceCut = -1;  // just after the last space in it, or -1
  qsizetype bytesAtSpace = 0;
  for (const TUnit& unit : Units(text, maxBytes)) {
    // May run twice for one unit: after a cut at a space, the carried-over text plus a large unit
    // can still be too long. With bytes at 0 it stops, so no empty piece is made.
    while (bytes > 0 && bytes + unit.bytes > maxBytes) {
      qsizetype cut = unit.begin;
      // With maxBytes 8, "abcdef ghij" has its space after 6 bytes, and 6 * 4 >= 8 * 3, so the
      // pieces are "abcdef" and " ghij". An earlier space would leave the piece too short, and the
      // cut falls before the current unit.
      if (spaceCut > start && bytesAtSpace * 4 >= maxBytes * 3) cut = spaceCut;
      pieces.append(text.mid(start, cut - start));
      bytes = Utf8SizeOf(text, cut, unit.begin);
      start = cut;
      spaceCut = -1;
    }
    if (unit.end - unit.begin == 1 && text[unit.begin] == u' ') {
      spaceCut = unit.begin;
      bytesAtSpace = bytes;
    }
    bytes += unit.bytes;
  }
  if (start < text.size()) pieces.append(text.mid(start));
  return pieces;
}
