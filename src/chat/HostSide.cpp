#include "HostSide.h"

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"

namespace {

// A newcomer's roster: "Enter:" and each name listed when it connected, made one at a
// time as the connection's queue is ready for the next.
class TRoster : public IMessageSource {
 public:
  explicit TRoster(std::unique_ptr<TNameList::TSnapshot> names) : names_(std::move(names)) {}
  std::optional<QByteArray> Next() override {
    const std::optional<QByteArray> name = names_->Next();
    if (!name) return std::nullopt;
    return WireMessage::Build(TCommandKind::ckEnter, *name);
  }

 private:
  std::unique_ptr<TNameList::TSnapshot> names_;
};

}  // namespace

THostSide::THostSide(IWindowPort& window, TNameList& names, quint16 port,
                     const TSocketOptions& options)
    : window_(window), names_(names), port_(port), serverSock_(port, options) {
  serverSock_.OnClientConnect = [this](TCustomWinSocket* s) { ServerSockClientConnect(s); };
  serverSock_.OnClientRead = [this](TCustomWinSocket* s) { ServerSockClientRead(s); };
  serverSock_.OnClientDisconnect = [this](TCustomWinSocket* s) { ServerSockClientDisconnect(s); };
  serverSock_.OnError = [this](const std::exception& error) { window_.ShowFailure(error.what()); };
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

void THostSide::CloseServer() {
  try {
    serverSock_.Close();
  } catch (const ESocketError&) {
    window_.ShowError("Can't close ServerSocket");
  }
}

void THostSide::ServerSockClientConnect(TCustomWinSocket* socket) {
  window_.Beep();
  window_.AddLogLine(LogTexts::PeerLine("Connected from Client: ", *socket));
  window_.SetConnectionCount(serverSock_.OpenConnections());
  SendRoster(socket);
}

void THostSide::SendRoster(TCustomWinSocket* socket) {
  try {
    socket->SendFrom(std::make_unique<TRoster>(names_.Snapshot()));
  } catch (const ESocketError&) {
    window_.ShowError(Messaging::kCantSendName);
  }
}

void THostSide::ServerSockClientRead(TCustomWinSocket* socket) {
  const TCommand command = Messaging::ReceiveCommand(*socket, window_);
  switch (command.kind) {
    case TCommandKind::ckEnter:
      if (names_.EntriesOf(socket->Id()) >= kMostEntriesPerConnection) break;
      names_.AddMember(socket->Id(), command.payload);
      window_.AddLogLine(LogTexts::Entered(command.payload));
      Broadcast(nullptr, WireMessage::Build(TCommandKind::ckEnter, command.payload));
      break;
    case TCommandKind::ckMessage: {
      const QByteArray name = names_.MemberName(socket->Id());
      if (name.isEmpty()) break;  // never announced itself: dropped
      const QByteArray relayed = "<" + name + "> " + command.payload;
      // The log only stores the line here; the window shows it at its next paint, after
      // the relays below have left.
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
  const QByteArray name = names_.MemberName(socket->Id());
  // Off the list before its departure is announced: a newcomer whose roster is taken
  // while the announcement is relayed (inside a box that lets events run) must not list
  // a member whose "Exit:" was posted before it came.
  names_.RemoveMember(socket->Id());
  if (!name.isEmpty()) {
    window_.AddLogLine(LogTexts::Left(name));
    Broadcast(socket, WireMessage::Build(TCommandKind::ckExit, name));
  }
  window_.AddLogLine(LogTexts::PeerLine("Disconnected from Client: ", *socket));
  // The leaving connection is no longer connected, so it is not among these.
  window_.SetConnectionCount(serverSock_.OpenConnections());
}

void THostSide::Broadcast(const TCustomWinSocket* skip, const QByteArray& text,
                          const char* failure) {
  if (!serverSock_.Active() || text.isEmpty()) return;
  TSocketFrame frame;  // no connection is released while this loop runs
  const TSharedMessage message(serverSock_.FanOut(), text, skip ? skip->Id() : 0);
  for (int i = 0; i < serverSock_.ActiveConnections(); ++i) {
    TCustomWinSocket* socket = serverSock_.Connections(i);
    if (socket == skip) continue;
    try {
      socket->SendShared(message);  // paced per connection instead of a pause here
    } catch (const ESocketError&) {
      window_.ShowError(failure);
    }
  }
}

bool THostSide::SendButtonClick(const QByteArray& userName, const QByteArray& line) {
  if (!serverSock_.Active() || line.isEmpty() || serverSock_.OpenConnections() == 0) return false;
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckMessage, "<" + userName + "> " + line),
            Messaging::kCantSendMessage);
  window_.AddLogLine(TLogLine().Peer(line));
  return true;
}
