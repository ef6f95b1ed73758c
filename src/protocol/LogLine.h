#pragma once

#include <QByteArray>
#include <QList>

// One line for the conversation log, in pieces: the program's own texts (UTF-8 in the
// source, always shown right) and bytes that came from or go to peers (shown in the
// peers' encoding). Joined, the pieces are the line's bytes as the log keeps them.
class TLogLine {
 public:
  struct Piece {
    QByteArray bytes;
    bool fromPeer = false;
    bool operator==(const Piece&) const = default;
  };

  TLogLine() = default;

  // Appends a text of the program's own (UTF-8).
  TLogLine& Own(const QByteArray& utf8);
  // Appends bytes of a peer's text, kept exactly.
  TLogLine& Peer(const QByteArray& bytes);

  const QList<Piece>& Pieces() const { return pieces_; }
  // All bytes of the line, the program's own texts in UTF-8.
  QByteArray Bytes() const;

  bool operator==(const TLogLine&) const = default;

 private:
  QList<Piece> pieces_;
};
