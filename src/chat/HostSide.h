#pragma once

#include <QByteArray>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostPort.h"
#include "NameList.h"
#include "RoomListener.h"
#include "ServerSocket.h"

// The hub of a chat: listens, keeps each member's name with its connection, announces
// arrivals and departures, relays members' lines with the sender's name in front, and
// sends the host user's own lines to every member. Runs on the GUI thread. A message for
// many members is stored once (a fan-out); a newcomer's roster is read from the name
// list as its spacing allows. Failures that reach no handler go to the port's error box.
//
// A linked room's participants who are not connected here (remote participants) stand
// in the name list too, under ids that no connection ever has: members see them arrive,
// speak and leave as if they were connected, and they are in every roster.
class THostSide {
 public:
  // At most this many name-list entries per connection: a further "Enter:" from it is
  // ignored, so that one connection cannot fill the list and everybody's queue.
  static constexpr int kMostEntriesPerConnection = 4;

  // front (the window or the headless host) and names must outlive it; port: the TCP
  // port where it listens.
  THostSide(IHostPort& front, TNameList& names, quint16 port, const TSocketOptions& options = {});

  TServerSocket& ServerSock() { return serverSock_; }
  bool Active() const { return serverSock_.Active(); }
  int OpenConnections() const { return serverSock_.OpenConnections(); }
  // The dotted decimal address it listens on ("0.0.0.0"); empty while not listening.
  QByteArray ListeningAddress() const { return serverSock_.LocalAddress(); }

  // Starts listening and sets "Listening", or "Error in opening" and reports the failure
  // ("Can't open ServerSocket"; the system's reason in OpenFailure()).
  void OpenServer();
  // Why the last OpenServer failed, in the system's words ("Address already in use");
  // empty after a success.
  const std::string& OpenFailure() const { return openFailure_; }
  // Stops listening; every member is dropped without its departure handling.
  void CloseServer();
  // How long what is still queued for a member may go on leaving after the room closes;
  // a link of the room that says goodbye elsewhere waits no longer than its members.
  std::chrono::milliseconds CloseDrainLimit() const { return closeDrainLimit_; }
  // The host user's line: "<userName> line" to every member and the bare line into the
  // log. Nothing happens (false) while not listening, with no member, or an empty line.
  bool SendLine(const QByteArray& userName, const QByteArray& line);

  void ServerSockClientConnect(TCustomWinSocket* socket);
  void ServerSockClientRead(TCustomWinSocket* socket);
  void ServerSockClientDisconnect(TCustomWinSocket* socket);

  // Sends text to every connection but skip (which may be null), reporting each
  // connection that fails with failure ("Can't broadcast a message" unless given).
  void Broadcast(const TCustomWinSocket* skip, const QByteArray& text,
                 const char* failure = kCantBroadcast);
  // One "Enter:" message per listed name, in list order, as the spacing allows.
  void SendRoster(TCustomWinSocket* socket);

  // A remote participant arrives from source (the IRC link, the browser page): listed
  // under a new id (returned) that no connection has, logged and announced to every member
  // as an arrival's echo is. Control bytes in the name and in the texts of RelayRemote
  // become spaces, as in what members send.
  TConnectionId AddRemote(const QByteArray& name, TRoomSource source);
  // A remote participant leaves: its departure logged and announced to every member
  // (unless its name is empty, as for a connection), its entry removed. An unknown id
  // does nothing.
  void RemoveRemote(TConnectionId id);
  // A line from elsewhere: "<name> text" (or "* name text" for an action) logged and sent
  // to every member as a "Message:". participant: the speaker's entry (from AddRemote), or
  // 0 for a speaker the room does not list.
  void RelayRemote(TRoomSource source, TConnectionId participant, const QByteArray& name,
                   const QByteArray& text, bool action = false);
  // Whether id is a remote participant's.
  static bool IsRemote(TConnectionId id);
  // Everybody listed, members and remote participants, in list order.
  const TNameList& Names() const { return names_; }

  // Listeners hear every event of the room (not owned; each must be removed before it goes
  // away). The events are numbered from `next` on.
  void AddRoomListener(IRoomListener* listener);
  void RemoveRoomListener(IRoomListener* listener);
  void SetNextSequence(quint64 next) { nextSeq_ = next; }
  quint64 NextSequence() const { return nextSeq_; }

  static constexpr char kCantBroadcast[] = "Can't broadcast a message";

 private:
  // Logs a participant's departure and tells every member but skip, if it has a name.
  void AnnounceDeparture(const QByteArray& name, const TCustomWinSocket* skip);
  // Tells every listener what the room has just handled.
  void Tell(TRoomEventKind kind, TRoomSource source, TConnectionId participant,
            const QByteArray& name, const QByteArray& text = {});

  IHostPort& front_;
  TNameList& names_;
  quint16 port_;
  std::chrono::milliseconds closeDrainLimit_;
  TServerSocket serverSock_;
  std::vector<IRoomListener*> listeners_;
  quint64 nextSeq_ = 1;
  std::string openFailure_;
  TConnectionId lastRemote_;  // the id given to the latest remote participant
  std::unordered_map<TConnectionId, TRoomSource> remoteSources_;  // of each listed one
};
