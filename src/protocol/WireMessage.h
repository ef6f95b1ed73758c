#pragma once

// The chat's wire messages. A message is a command word, a colon and a payload, as
// plain 8-bit text with no length, terminator or escaping:
//
//   "Enter:" name      a participant arrived (member to host, host to members)
//   "Exit:" name       a participant left
//   "Message:" line    a chat line (from the host it reads "<name> line")
//
// One message is one send; the receiver takes what one read returns as one message.

#include <QByteArray>

#include "CommandKind.h"

struct TCommand {
  TCommandKind kind = TCommandKind::ckNone;
  QByteArray payload;
  bool operator==(const TCommand&) const = default;
};

namespace WireMessage {

// The command word with its colon followed by the payload. kind must not be ckNone.
QByteArray Build(TCommandKind kind, const QByteArray& payload);

// Splits a received text at its first colon. The bytes before it are compared with
// "Enter", "Exit" and "Message", letter case significant; anything else (or no colon)
// is ckNone. The payload is everything after the colon, or the whole text when there
// is none.
TCommand Split(const QByteArray& text);

}  // namespace WireMessage
