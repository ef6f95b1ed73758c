#include "HostSide.h"

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"

THostSide::THostSide(IWindowPort& window, TNameList& names, quint16 port,
                     const TSocketOptions& options)
    : window_(window), names_(names), port_(port), serverSock_(port, options) {
  serverSock_.OnClientConnect = [this](TCustomWinSocket* s) { ServerSockClientConnect(s); };
  serverSock_.OnClientRead = [this](TCustomWinSocket* s) { ServerSockClientRead(s); };
  serverSock_.OnClientDisconnect = [this](TCustomWinSocket* s) { ServerSockClientDisconnect(s); };
}

void THostSide::OpenServer() {
  serverSock_.SetPort(port_);
  try {
    serverSock_.Open();
    window_.SetStatus(TStatus::Listening);
  } catch (const ESocketError&) {
    window_.SetStatus(TStatus::ErrorInOpening);
    window_.ShowError("Can't open ServerSocket");
  }
}

void THostSide::ServerSockClientConnect(TCustomWinSocket* socket) {
  window_.Beep();
  window_.AddLogLine(LogTexts::PeerLine("Connected from Client: ", *socket));
  window_.SetConnectionCount(serverSock_.OpenConnections());
  SendRoster(socket);
}

void THostSide::SendRoster(TCustomWinSocket* socket) {
  for (int i = 0; i < names_.Count(); ++i) {
    const QByteArray text = WireMessage::Build(TCommandKind::ckEnter, names_.Caption(i));
    try {
      socket->SendText(text);
    } catch (const ESocketError&) {
      window_.ShowError(Messaging::kCantSendName);
    }
  }
}

void THostSide::ServerSockClientRead(TCustomWinSocket* socket) {
  const TCommand command = Messaging::ReceiveCommand(*socket, window_);
  switch (command.kind) {
    case TCommandKind::ckEnter:
      names_.AddMember(socket, command.payload);
      window_.AddLogLine(LogTexts::Entered(command.payload));
      Broadcast(nullptr, WireMessage::Build(TCommandKind::ckEnter, command.payload));
      break;
    case TCommandKind::ckMessage: {
      const QByteArray name = names_.MemberName(socket);
      if (name.isEmpty()) break;  // never announced itself: dropped
      const QByteArray relayed = "<" + name + "> " + command.payload;
      window_.AddLogLine(TLogLine().Peer(relayed));
      Broadcast(socket, WireMessage::Build(TCommandKind::ckMessage, relayed));
      break;
    }
    case TCommandKind::ckExit:
    case TCommandKind::ckNone:
      break;
  }
}

void THostSide::ServerSockClientDisconnect(TCustomWinSocket* socket) {
  const QByteArray name = names_.MemberName(socket);
  if (!name.isEmpty()) {
    window_.AddLogLine(LogTexts::Left(name));
    Broadcast(socket, WireMessage::Build(TCommandKind::ckExit, name));
  }
  names_.RemoveMember(socket);
  window_.AddLogLine(LogTexts::PeerLine("Disconnected from Client: ", *socket));
  // The leaving connection is no longer connected, so it is not among these.
  window_.SetConnectionCount(serverSock_.OpenConnections());
}

void THostSide::Broadcast(const TCustomWinSocket* skip, const QByteArray& text) {
  if (!serverSock_.Active() || text.isEmpty()) return;
  for (int i = 0; i < serverSock_.ActiveConnections(); ++i) {
    TCustomWinSocket* socket = serverSock_.Connections(i);
    if (socket == skip) continue;
    try {
      socket->SendText(text);  // paced per connection instead of a pause here
    } catch (const ESocketError&) {
      window_.ShowError("Can't broadcast a message");
    }
  }
}

void THostSide::SendButtonClick() {
  const QByteArray line = window_.MessageText();
  if (serverSock_.Active() && !line.isEmpty() && serverSock_.OpenConnections() > 0) {
    const QByteArray text = "<" + window_.UserName() + "> " + line;
    for (int i = 0; i < serverSock_.ActiveConnections(); ++i) {
      Messaging::SendChat(*serverSock_.Connections(i), text, window_);
    }
    window_.AddLogLine(TLogLine().Peer(line));
    window_.ClearMessageText();
  }
  window_.FocusMessageEdit();
}
