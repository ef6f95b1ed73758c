#pragma once

#include <QByteArray>
#include <string>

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

  // A remote participant arrives: listed under a new id (returned) that no connection
  // has, logged and announced to every member as an arrival's echo is. Control bytes in
  // the name and in RelayRemote's text become spaces, as in what members send.
  TConnectionId AddRemote(const QByteArray& name);
  // A remote participant leaves: its departure logged and announced to every member
  // (unless its name is empty, as for a connection), its entry removed. An unknown id
  // does nothing.
  void RemoveRemote(TConnectionId id);
  // A line from elsewhere, already formed ("<nick> line", "* nick does something"):
  // logged and sent to every member as "Message:" text.
  void RelayRemote(const QByteArray& text);
  // Whether id is a remote participant's.
  static bool IsRemote(TConnectionId id);

  // Hears what the room's own members do (may be null; not owned).
  void SetRoomListener(IRoomListener* listener) { room_ = listener; }

  static constexpr char kCantBroadcast[] = "Can't broadcast a message";

 private:
  // Logs a participant's departure and tells every member but skip, if it has a name.
  void AnnounceDeparture(const QByteArray& name, const TCustomWinSocket* skip);

  IHostPort& front_;
  TNameList& names_;
  quint16 port_;
  TServerSocket serverSock_;
  IRoomListener* room_ = nullptr;
  std::string openFailure_;
  TConnectionId lastRemote_;  // the id given to the latest remote participant
};
