#pragma once

#include <QByteArray>

#include "NameList.h"
#include "ServerSocket.h"
#include "WindowPort.h"

// The hub of a chat: listens, keeps each member's name with its connection, announces
// arrivals and departures, relays members' lines with the sender's name in front, and
// sends the host user's own lines to every member. Runs on the GUI thread. A message for
// many members is stored once (a fan-out); a newcomer's roster is read from the name
// list as its spacing allows. Failures that reach no handler go to the window's error box.
class THostSide {
 public:
  // At most this many name-list entries per connection: a further "Enter:" from it is
  // ignored, so that one connection cannot fill the list and everybody's queue.
  static constexpr int kMostEntriesPerConnection = 4;

  THostSide(IWindowPort& window, TNameList& names, quint16 port = 5100,
            const TSocketOptions& options = {});

  TServerSocket& ServerSock() { return serverSock_; }
  bool Active() const { return serverSock_.Active(); }
  int OpenConnections() const { return serverSock_.OpenConnections(); }

  // Starts listening and sets "Listening", or "Error in opening" and reports the failure.
  void OpenServer();
  // Stops listening; every member is dropped without its departure handling.
  void CloseServer();
  // The host half of Send: "<userName> line" to every member and the bare line into the
  // log. Nothing happens (false) while not listening, with no member, or an empty line.
  bool SendButtonClick(const QByteArray& userName, const QByteArray& line);

  void ServerSockClientConnect(TCustomWinSocket* socket);
  void ServerSockClientRead(TCustomWinSocket* socket);
  void ServerSockClientDisconnect(TCustomWinSocket* socket);

  // Sends text to every connection but skip (which may be null), reporting each
  // connection that fails with failure ("Can't broadcast a message" unless given).
  void Broadcast(const TCustomWinSocket* skip, const QByteArray& text,
                 const char* failure = kCantBroadcast);
  // One "Enter:" message per listed name, in list order, as the spacing allows.
  void SendRoster(TCustomWinSocket* socket);

  static constexpr char kCantBroadcast[] = "Can't broadcast a message";

 private:
  IWindowPort& window_;
  TNameList& names_;
  quint16 port_;
  TServerSocket serverSock_;
};
