#include "HostSide.h"

#include <QDateTime>
#include <algorithm>

#include "ESocketError.h"
#include "LogTexts.h"
#include "Messaging.h"
#include "OutsideText.h"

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
      closeDrainLimit_(options.closeDrainLimit),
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
      Tell(TRoomEventKind::Arrival, TRoomSource::Member, socket->Id(), command.payload);
      break;
    case TCommandKind::ckMessage: {
      const QByteArray name = names_.MemberName(socket->Id());
      if (name.isEmpty()) break;  // never announced itself: dropped
      const QByteArray relayed = LogTexts::Said(name, command.payload);
      // The log only stores the line here; the window shows it at its next paint, after
      // the relays below have left.
      front_.AddLogLine(TLogLine().Peer(relayed));
      Broadcast(socket, WireMessage::Build(TCommandKind::ckMessage, relayed));
      Tell(TRoomEventKind::Line, TRoomSource::Member, socket->Id(), name, command.payload);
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
  if (!name.isEmpty()) Tell(TRoomEventKind::Departure, TRoomSource::Member, socket->Id(), name);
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
      socket->SendDue();  // paced per connection instead of a pause here
    } catch (const ESocketError&) {
      front_.ShowError(failure);
    }
  }
}

bool THostSide::SendLine(const QByteArray& userName, const QByteArray& line) {
  if (!serverSock_.Active() || line.isEmpty() || serverSock_.OpenConnections() == 0) return false;
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckMessage, LogTexts::Said(userName, line)),
            Messaging::kCantSendMessage);
  front_.AddLogLine(TLogLine().Peer(line));
  return true;
}

bool THostSide::IsRemote(TConnectionId id) {
  return id > kRemoteIds;
}

TConnectionId THostSide::AddRemote(const QByteArray& remoteName, TRoomSource source) {
  // From another network: one name, one line, as for a member's.
  const QByteArray name = OutsideText::CleanBytes(remoteName);
  const TConnectionId id = ++lastRemote_;
  names_.AddMember(id, name);
  remoteSources_[id] = source;
  front_.AddLogLine(LogTexts::Entered(name));
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckEnter, name));
  Tell(TRoomEventKind::Arrival, source, id, name);
  return id;
}

void THostSide::RemoveRemote(TConnectionId id) {
  if (!IsRemote(id) || names_.EntriesOf(id) == 0) return;
  const QByteArray name = names_.MemberName(id);
  const TRoomSource source = remoteSources_.at(id);
  remoteSources_.erase(id);
  names_.RemoveMember(id);
  AnnounceDeparture(name, nullptr);
  if (!name.isEmpty()) Tell(TRoomEventKind::Departure, source, id, name);
}

void THostSide::RelayRemote(TRoomSource source, TConnectionId participant,
                            const QByteArray& remoteName, const QByteArray& remoteText,
                            bool action) {
  const QByteArray name = OutsideText::CleanBytes(remoteName);
  const QByteArray text = OutsideText::CleanBytes(remoteText);
  const QByteArray relayed = action ? LogTexts::Acted(name, text) : LogTexts::Said(name, text);
  front_.AddLogLine(TLogLine().Peer(relayed));
  Broadcast(nullptr, WireMessage::Build(TCommandKind::ckMessage, relayed));
  Tell(action ? TRoomEventKind::Action : TRoomEventKind::Line, source, participant, name, text);
}

void THostSide::AddRoomListener(IRoomListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void THostSide::RemoveRoomListener(IRoomListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void THostSide::Tell(TRoomEventKind kind, TRoomSource source, TConnectionId participant,
                     const QByteArray& name, const QByteArray& text) {
  TRoomEvent event;
  event.seq = nextSeq_++;
  event.utcMs = QDateTime::currentMSecsSinceEpoch();
  event.kind = kind;
  event.source = source;
  event.participant = participant;
  event.name = name;
  event.text = text;
  // By index: a listener removed meanwhile (against the rule) costs a missed call, not a crash.
  for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->RoomEvent(event);
}
