#pragma once

#include "ClientSocket.h"
#include "NameList.h"
#include "WindowPort.h"

// One participant of a chat that another program hosts: connects, announces its
// user's name, sends the user's lines, keeps the name list and the log in step with
// what the host sends, and says goodbye ("Exit:") whenever its connection ends.
// Whenever the connection ends, or an attempt fails or is abandoned, the member is
// back in the closed state: "Connect", name editable, list empty, "Not Connected".
class TMemberSide {
 public:
  // window and names must outlive it: its destructor still reports to them.
  TMemberSide(IWindowPort& window, TNameList& names, quint16 port = 5100,
              const TSocketOptions& options = {});
  // Going away while connected still says goodbye: the disconnect handling runs
  // ("Exit:" to the host, the log line) and what is queued leaves before the close.
  ~TMemberSide();
  TMemberSide(const TMemberSide&) = delete;
  TMemberSide& operator=(const TMemberSide&) = delete;

  TClientSocket& ClientSock() { return clientSock_; }

  // Connects, disconnects or abandons the attempt under way, as the state requires.
  void ConnectButtonClick();
  // Starts an attempt to the host named in the host box, else to the address box.
  void OpenClient();
  // Ends the connection (its disconnect handling runs first) and resets the controls.
  void CloseClient();
  // The member half of Send: the typed line to the host, bare into the log.
  void SendButtonClick();

  void ClientSockConnect(TCustomWinSocket* socket);
  void ClientSockDisconnect(TCustomWinSocket* socket);
  void ClientSockRead(TCustomWinSocket* socket);

 private:
  void ResetControls();

  IWindowPort& window_;
  TNameList& names_;
  quint16 port_;
  TClientSocket clientSock_;
};
