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
  bool Active() const { return clientSock_.Active(); }

  // The user's name as the name box reads now: what "Enter:" and "Exit:" carry.
  void SetUserName(const QByteArray& name) { userName_ = name; }

  // Connects (to host when it is not empty, else to the address), disconnects or
  // abandons the attempt under way, as the state requires. True when it started an
  // attempt (the window then gives the focus to the message box).
  bool ConnectButtonClick(const QByteArray& host, const QByteArray& address);
  // Starts an attempt to host when it is not empty, else to address.
  void OpenClient(const QByteArray& host, const QByteArray& address);
  // Ends the connection (its disconnect handling runs first) and resets the controls.
  void CloseClient();
  // The member half of Send: the line to the host and bare into the log. Nothing happens
  // (false) while not connected or with an empty line.
  bool SendButtonClick(const QByteArray& line);

  void ClientSockConnect(TCustomWinSocket* socket);
  void ClientSockDisconnect(TCustomWinSocket* socket);
  void ClientSockRead(TCustomWinSocket* socket);

 private:
  void ResetControls();

  IWindowPort& window_;
  TNameList& names_;
  quint16 port_;
  QByteArray userName_;
  TClientSocket clientSock_;
};
