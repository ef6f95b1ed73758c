/*
 * Runs the user's own connection to a host. Toggle starts, abandons or closes it, and the socket's
 * events then drive the rest: connecting announces the name, each read is split into one command
 * that changes the name list or the log, and a disconnect or failed attempt ends in ResetControls,
 * which readies the window for another try.
 */
#include "MemberSide.h"

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"

namespace {
constexpr char kCantOpen[] = "Can't open ClientSocket";
}

TMemberSide::TMemberSide(IMemberPort& window, TNameList& names, quint16 port,
                         const TSocketOptions& options)
    : window_(window), names_(names), port_(port), clientSock_(port, options) {
  clientSock_.OnConnect = [this](TCustomWinSocket* s) { ClientSockConnect(s); };
  clientSock_.OnDisconnect = [this](TCustomWinSocket* s) { ClientSockDisconnect(s); };
  clientSock_.OnRead = [this](TCustomWinSocket* s) { ClientSockRead(s); };
  // The error has been reported by then; the attempt is over.
  clientSock_.OnConnectFailed = [this](TCustomWinSocket*) { ResetControls(); };
  // A host name that did not resolve fails as an open that failed at once.
  clientSock_.OnOpenFailed = [this](const std::exception&) { window_.ShowError(kCantOpen); };
  clientSock_.OnError = [this](const std::exception& error) { window_.ShowFailure(error.what()); };
}

TMemberSide::~TMemberSide() {
  // Closed while the window, the list and the name are still there, because the disconnect handler
  // uses all three.
  clientSock_.Close();
}

bool TMemberSide::Toggle(const QByteArray& host, const QByteArray& address) {
  if (clientSock_.Active()) {
    CloseClient();
    return false;
  }
  if (clientSock_.Connecting()) {
    clientSock_.Close();  // abandons the attempt without any event
    ResetControls();
    return false;
  }
  OpenClient(host, address);
  return true;
}

void TMemberSide::OpenClient(const QByteArray& host, const QByteArray& address) {
  clientSock_.SetPort(port_);
  try {
    // A non-empty host wins and address is then passed empty; address counts only when host is
    // empty.
    clientSock_.Open(host, host.isEmpty() ? address : QByteArray());
    window_.SetNameReadOnly(true);
    window_.ShowMemberOpen(true);
    window_.SetStatus(TStatus::Connected);
  } catch (const ESocketError&) {
    window_.ShowError(kCantOpen);
  }
}

void TMemberSide::ResetControls() {
  window_.SetNameReadOnly(false);
  names_.Clear();
  window_.ShowMemberOpen(false);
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
  // The user's own name is not listed here. The host sends the "Enter:" back to the newcomer too,
  // so it arrives through ClientSockRead like any other name.
  Messaging::SendEnter(*socket, userName_, window_);
}

void TMemberSide::ClientSockDisconnect(TCustomWinSocket* socket) {
  // The host does nothing on reading "Exit:"; it announces the departure when it sees the
  // connection end.
  Messaging::SendExit(*socket, userName_, window_);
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
      // Removes the first entry that matches with ASCII letter case aside: "Exit:alice" takes
      // "Alice" off the list, yet the log shows "alice". An unlisted name changes nothing but is
      // still logged.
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

bool TMemberSide::SendLine(const QByteArray& line) {
  if (!clientSock_.Active() || line.isEmpty()) return false;
  Messaging::SendChat(*clientSock_.Socket(), line, window_);
  // The host relays a line to every connection but the sender's, so the sender's log gets it here.
  window_.AddLogLine(TLogLine().Peer(line));
  return true;
}
