/*
 * Hands a stored line's pieces to AppendSavedLine, which does the actual formatting.
 */
#include "SavedLine.h"

QByteArray SavedLine(const TLogLine& line, const TCodePage& system) {
  QByteArray out;
  AppendSavedLine(out, system, [&line](auto visit) {
    for (const TLogLine::Piece& piece : line.Pieces()) visit(piece.bytes, piece.fromPeer);
  });
  return out;
}
