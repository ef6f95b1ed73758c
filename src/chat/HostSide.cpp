#include "HostSide.h"

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"

namespace {

// Remote participants' ids: the upper half of the id space, which connections (numbered
// from 1 by the socket layer, never reused) do not reach.
constexpr TConnectionId kRemoteIds = TConnectionId(1) << 63;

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

THostSide::THostSide(IHostPort& front, TNameList& names, quint16 port,
                     const TSocketOptions& options)
    : front_(front),
      names_(names),
      port_(port),
      serverSock_(port, options),
      lastRemote_(kRemoteIds) {
  serverSock_.OnClientConnect = [this](TCustomWinSocket* s) { ServerSockClientConnect(s); };
  serverSock_.OnClientRead = [this](TCustomWinSocket* s) { ServerSockClientRead(s); };
  serverSock_.OnClientDisconnect = [this](TCustomWinSocket* s) { ServerSockClientDisconnect(s); };
  serverSock_.OnError = [this](const std::exception& error) { front_.ShowFailure(error.what()); };
}

void THostSide::OpenServer() {
  serverSock_.SetPort(port_);
  try {
    serverSock_.Open();
    openFailure_.clear();
    front_.SetStatus(TStatus::Listening);
  } catch (const ESocketError& error) {
    openFailure_ = error.SystemText();
    front_.SetStatus(TStatus::ErrorInOpening);
    front_.ShowError("Can't open ServerSocket");
  }
}

void THostSide::CloseServer() {
  try {
    serverSock_.Close();
  } catch (const ESocketError&) {
    front_.ShowError("Can't close ServerSocket");
  }
}

void THostSide::ServerSockClientConnect(TCustomWinSocket* socket) {
  front_.Beep();
  front_.AddLogLine(LogTexts::PeerLine("Connected from Client: ", *socket));
  front_.SetConnectionCount(serverSock_.OpenConnections());
  SendRoster(socket);
}

void THostSide::SendRoster(TCustomWinSocket* socket) {
  try {
    socket->SendFrom(std::make_unique<TRoster>(names_.Snapshot()));
  } catch (const ESocketError&) {
    front_.ShowError(Messaging::kCantSendName);
  }
}

void THostSide::ServerSockClientRead(TCustomWinSocket* socket) {
  const TCommand command = Messaging::ReceiveCommand(*socket, front_);
  switch (command.kind) {
    case TCommandKind::ckEnter:
      if (names_.EntriesOf(socket->Id()) >= kMostEntriesPerConnection) break;
      names_.AddMember(socket->Id(), command.payload);
      front_.AddLogLine(LogTexts::Entered(command.payload));
      Broadcast(nullptr, WireMessage::Build(TCommandKind::ckEnter, command.payload));
      if (room_) room_->MemberArrived(command.payload);
      break;
    case TCommandKind::ckMessage: {
      const QByteArray name = names_.MemberName(socket->Id());
      if (name.isEmpty()) break;  // never announced itself: dropped
      const QByteArray relayed = "<" + name + "> " + command.payload;
      // The log only stores the line here; the window shows it at its next paint, after
      // the relays below have left.
      front_.AddLogLine(TLogLine().Peer(relayed));
      Broadcast(socket, WireMessage::Build(TCommandKind::ckMessage, relayed));
      if (room_) room_->MemberSaid(name, command.payload);
      break;
    }
    case TCommandKind::ckExit:
    case TCommandKind::ckNone:
      break;
  }
}

void THostSide::AnnounceDeparture(const QByteArray& name, const TCustomWinSocket* skip) {
  if (name.isEmpty()) return;
  front_.AddLogLine(LogTexts::Left(name));
  Broadcast(skip, WireMessage::Build(TCommandKind::ckExit, name));
}

void THostSide::ServerSockClientDisconnect(TCustomWinSocket* socket) {
  const QByteArray name = names_.MemberName(socket->Id());
  // Off the list before its departure is announced: a newcomer whose roster is taken
  // while the announcement is relayed (inside a box that lets events run) must not list
  // a member whose "Exit:" was posted before it came.
  names_.RemoveMember(socket->Id());
  AnnounceDeparture(name, socket);
  front_.AddLogLine(LogTexts::PeerLine("Disconnected from Client: ", *socket));
  // The leaving connection is no longer connected, so it is not among these.
  front_.SetConnectionCount(serverSock_.OpenConnections());
  if (room_ && !name.isEmpty()) room_->MemberLeft(name);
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
      front_.ShowError(failure);
    }
  }
}

bool THostSide::SendLine(const QByteArray& userName, const QByteArray& line) {
  if (!serverSock_.Active() || line.isEmpty() || serverSock_.OpenConnections() == 0) return false;
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckMessage, "<" + userName + "> " + line),
            Messaging::kCantSendMessage);
  front_.AddLogLine(TLogLine().Peer(line));
  return true;
}

bool THostSide::IsRemote(TConnectionId id) {
  return id > kRemoteIds;
}

TConnectionId THostSide::AddRemote(const QByteArray& remoteName) {
  // From another network: one name, one line, as for a member's (see WireMessage::Clean).
  const QByteArray name = WireMessage::Clean(remoteName);
  const TConnectionId id = ++lastRemote_;
  names_.AddMember(id, name);
  front_.AddLogLine(LogTexts::Entered(name));
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckEnter, name));
  return id;
}

void THostSide::RemoveRemote(TConnectionId id) {
  if (!IsRemote(id) || names_.EntriesOf(id) == 0) return;
  const QByteArray name = names_.MemberName(id);
  names_.RemoveMember(id);
  AnnounceDeparture(name, nullptr);
}

void THostSide::RelayRemote(const QByteArray& remoteText) {
  const QByteArray text = WireMessage::Clean(remoteText);
  front_.AddLogLine(TLogLine().Peer(text));
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckMessage, text));
}
