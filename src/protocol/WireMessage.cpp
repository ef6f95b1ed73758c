/*
 * Joins and splits a command word and its payload at the first colon only, so colons inside a
 * payload survive.
 */
#include "WireMessage.h"

namespace WireMessage {

namespace {
const char* Word(TCommandKind kind) {
  switch (kind) {
    case TCommandKind::ckEnter:
      return "Enter:";
    case TCommandKind::ckExit:
      return "Exit:";
    case TCommandKind::ckMessage:
      return "Message:";
    case TCommandKind::ckNone:
      break;
  }
  return "";
}
}  // namespace

QByteArray Build(TCommandKind kind, const QByteArray& payload) {
  return QByteArray(Word(kind)) + payload;
}

TCommand Split(const QByteArray& text) {
  const qsizetype colon = text.indexOf(':');
  if (colon < 0) return {TCommandKind::ckNone, text};
  // "Message:at 10:30" has its first colon at 7, giving the word "Message" and the payload "at
  // 10:30".
  const QByteArray word = text.left(colon);
  TCommand command{TCommandKind::ckNone, text.mid(colon + 1)};
  if (word == "Enter") {
    command.kind = TCommandKind::ckEnter;
  } else if (word == "Exit") {
    command.kind = TCommandKind::ckExit;
  } else if (word == "Message") {
    command.kind = TCommandKind::ckMessage;
  }
  // An unknown word is dropped from the payload: "Foo:bar" gives ckNone with "bar".
  return command;
}

}  // namespace WireMessage
