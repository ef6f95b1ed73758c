#pragma once

#include <QByteArray>

#include "NameList.h"
#include "ServerSocket.h"
#include "WindowPort.h"

// The hub of a chat: listens, keeps each member's name with its connection, announces
// arrivals and departures, relays members' lines with the sender's name in front, and
// sends the host user's own lines to every member. Runs on the GUI thread; handlers
// nest while error boxes are open, so every loop re-reads its bound before each step.
class THostSide {
 public:
  THostSide(IWindowPort& window, TNameList& names, quint16 port = 5100,
            const TSocketOptions& options = {});

  TServerSocket& ServerSock() { return serverSock_; }

  // Starts listening and sets "Listening", or "Error in opening" and reports the failure.
  void OpenServer();
  // The host half of Send: the typed line to every member, bare into the log.
  void SendButtonClick();

  void ServerSockClientConnect(TCustomWinSocket* socket);
  void ServerSockClientRead(TCustomWinSocket* socket);
  void ServerSockClientDisconnect(TCustomWinSocket* socket);

  // Sends text to every connection but skip (which may be null).
  void Broadcast(const TCustomWinSocket* skip, const QByteArray& text);
  // One "Enter:" message per listed name, in list order.
  void SendRoster(TCustomWinSocket* socket);

 private:
  IWindowPort& window_;
  TNameList& names_;
  quint16 port_;
  TServerSocket serverSock_;
};
