#pragma once

#include <QByteArray>

#include "ErrorBox.h"
#include "WireMessage.h"

class TCustomWinSocket;

// Sending and receiving one message over one connection. A socket failure is caught
// (ESocketError only), reported through the error box with a fixed text, and never
// reaches the caller; by then the connection has ended and run its disconnect event.
namespace Messaging {

inline constexpr char kCantSendMessage[] = "Can't send a message";
inline constexpr char kCantSendName[] = "Can't send a name";
inline constexpr char kCantReceive[] = "Can't receive a message";

// "Message:" followed by text.
void SendChat(TCustomWinSocket& socket, const QByteArray& text, IErrorBox& errors);
// "Enter:" followed by name.
void SendEnter(TCustomWinSocket& socket, const QByteArray& name, IErrorBox& errors);
// "Exit:" followed by name.
void SendExit(TCustomWinSocket& socket, const QByteArray& name, IErrorBox& errors);

// Takes everything received on the connection and splits it; the payload is cleaned of
// control bytes. A failed receive gives ckNone.
TCommand ReceiveCommand(TCustomWinSocket& socket, IErrorBox& errors);

}  // namespace Messaging
