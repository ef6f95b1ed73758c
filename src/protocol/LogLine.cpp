/*
 * Builds a line by appending tagged pieces; each append returns the line, so calls can be chained.
 */
#include "LogLine.h"

TLogLine& TLogLine::Own(const QByteArray& utf8) {
  pieces_.append({utf8, false});
  return *this;
}

TLogLine& TLogLine::Peer(const QByteArray& bytes) {
  pieces_.append({bytes, true});
  return *this;
}

QByteArray TLogLine::Bytes() const {
  QByteArray all;
  for (const Piece& piece : pieces_) all += piece.bytes;
  return all;
}
