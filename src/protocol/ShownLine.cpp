/*
 * Joins the pieces, choosing the decoder for each one by its origin.
 */
#include "ShownLine.h"

QString ShownLine(const TLogLine& line, const TCodePage& peers) {
  QString shown;
  for (const TLogLine::Piece& piece : line.Pieces()) {
    shown += piece.fromPeer ? peers.Decode(piece.bytes) : QString::fromUtf8(piece.bytes);
  }
  return shown;
}
