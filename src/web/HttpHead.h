#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The head of an HTTP/1.x request (its request line and header fields), as the page's
// port reads it before it answers or hands the connection to the WebSocket server.
struct THttpHead {
  QByteArray method;                            // "GET"
  QByteArray target;                            // "/app.js?x" as sent
  QByteArray version;                           // "HTTP/1.1"
  QList<QPair<QByteArray, QByteArray>> fields;  // names as sent, values trimmed

  // The value of the first field named `name` (letter case ignored); empty when none.
  QByteArray Field(const QByteArray& name) const;
  bool HasField(const QByteArray& name) const;
  // Whether the comma-separated field `name` holds `token` (letter case ignored), as
  // "Connection: keep-alive, Upgrade" holds "upgrade".
  bool FieldHasToken(const QByteArray& name, const QByteArray& token) const;
  // The target's path, without its query.
  QByteArray Path() const;
};

enum class EHttpHead {
  Incomplete,  // its end (an empty line) has not come yet
  Complete,    // `head` is read; it took `length` bytes
  TooLarge,    // longer than the most allowed without its end
  Malformed,   // not a request line and header fields
};

// Reads the head at the start of `bytes` (CR LF line ends; a lone LF is taken too), of at
// most `most` bytes.
EHttpHead ReadHttpHead(const QByteArray& bytes, qsizetype most, THttpHead& head, qsizetype& length);
