/*
 * Turns a command into one message on a connection and received bytes back into a command. The
 * senders differ only in the kind and failure text they hand to one shared helper.
 */
#include "Messaging.h"

#include "CustomWinSocket.h"
#include "ESocketError.h"
#include "OutsideText.h"

namespace Messaging {

namespace {
void Send(TCustomWinSocket& socket, TCommandKind kind, const QByteArray& payload,
          const char* failure, IErrorBox& errors) {
  const QByteArray text = WireMessage::Build(kind, payload);
  try {
    socket.SendText(text);
  } catch (const ESocketError&) {
    errors.ShowError(failure);
  }
}
}  // namespace

void SendChat(TCustomWinSocket& socket, const QByteArray& text, IErrorBox& errors) {
  Send(socket, TCommandKind::ckMessage, text, kCantSendMessage, errors);
}

void SendEnter(TCustomWinSocket& socket, const QByteArray& name, IErrorBox& errors) {
  Send(socket, TCommandKind::ckEnter, name, kCantSendName, errors);
}

void SendExit(TCustomWinSocket& socket, const QByteArray& name, IErrorBox& errors) {
  Send(socket, TCommandKind::ckExit, name, kCantSendName, errors);
}

TCommand ReceiveCommand(TCustomWinSocket& socket, IErrorBox& errors) {
  QByteArray text;
  try {
    text = socket.ReceiveText();
  } catch (const ESocketError&) {
    errors.ShowError(kCantReceive);
    // The host's read handler does nothing for this kind, so a failed receive adds no name and
    // relays no line.
    return {};
  }
  TCommand command = WireMessage::Split(text);
  // Cleaned after the split, so the kind is decided on the bytes as they arrived.
  command.payload = OutsideText::CleanBytes(std::move(command.payload));
  return command;
}

}  // namespace Messaging
