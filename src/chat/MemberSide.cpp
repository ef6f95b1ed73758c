#include "MemberSide.h"

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"

TMemberSide::TMemberSide(IWindowPort& window, TNameList& names, quint16 port,
                         const TSocketOptions& options)
    : window_(window), names_(names), port_(port), clientSock_(port, options) {
  clientSock_.OnConnect = [this](TCustomWinSocket* s) { ClientSockConnect(s); };
  clientSock_.OnDisconnect = [this](TCustomWinSocket* s) { ClientSockDisconnect(s); };
  clientSock_.OnRead = [this](TCustomWinSocket* s) { ClientSockRead(s); };
  // The error box has been shown by then; the attempt is over.
  clientSock_.OnConnectFailed = [this](TCustomWinSocket*) { ResetControls(); };
}

TMemberSide::~TMemberSide() {
  clientSock_.Close();
}

void TMemberSide::ConnectButtonClick() {
  if (clientSock_.Active()) {
    CloseClient();
  } else if (clientSock_.Connecting()) {
    clientSock_.Close();  // abandons the attempt without any event
    ResetControls();
  } else {
    OpenClient();
  }
}

void TMemberSide::OpenClient() {
  const QByteArray host = window_.ServerNameText();
  const QByteArray address = host.isEmpty() ? window_.ServerAddressText() : QByteArray();
  clientSock_.SetPort(port_);
  try {
    clientSock_.Open(host, address);
    window_.SetNameReadOnly(true);
    window_.SetConnectCaption(true);
    window_.SetStatus(TStatus::Connected);
  } catch (const ESocketError&) {
    window_.ShowError("Can't open ClientSocket");
  }
  window_.FocusMessageEdit();
}

void TMemberSide::ResetControls() {
  window_.SetNameReadOnly(false);
  names_.Clear();
  window_.SetConnectCaption(false);
  window_.SetStatus(TStatus::NotConnected);
}

void TMemberSide::CloseClient() {
  try {
    clientSock_.Close();
    ResetControls();
  } catch (const ESocketError&) {
    window_.ShowError("Can't close ClientSocket");
  }
}

void TMemberSide::ClientSockConnect(TCustomWinSocket* socket) {
  window_.AddLogLine(LogTexts::PeerLine("Connected to Server: ", *socket));
  window_.SetStatus(TStatus::Connected);
  Messaging::SendEnter(*socket, window_.UserName(), window_);
}

void TMemberSide::ClientSockDisconnect(TCustomWinSocket* socket) {
  Messaging::SendExit(*socket, window_.UserName(), window_);
  window_.AddLogLine(LogTexts::PeerLine("Disonnected from Server: ", *socket));
  window_.SetStatus(TStatus::NotConnected);
  // However the connection ended, the member is back where it started.
  ResetControls();
}

void TMemberSide::ClientSockRead(TCustomWinSocket* socket) {
  const TCommand command = Messaging::ReceiveCommand(*socket, window_);
  switch (command.kind) {
    case TCommandKind::ckEnter:
      names_.AddName(command.payload);
      window_.AddLogLine(LogTexts::Entered(command.payload));
      break;
    case TCommandKind::ckExit:
      names_.RemoveName(command.payload);
      window_.AddLogLine(LogTexts::Left(command.payload));
      break;
    case TCommandKind::ckMessage:
      window_.AddLogLine(TLogLine().Peer(command.payload));
      break;
    case TCommandKind::ckNone:
      break;
  }
}

void TMemberSide::SendButtonClick() {
  const QByteArray line = window_.MessageText();
  if (clientSock_.Active() && !line.isEmpty()) {
    Messaging::SendChat(*clientSock_.Socket(), line, window_);
    window_.AddLogLine(TLogLine().Peer(line));
    window_.ClearMessageText();
  }
  window_.FocusMessageEdit();
}
