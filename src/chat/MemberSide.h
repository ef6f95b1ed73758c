#pragma once

#include "ClientSocket.h"
#include "MemberPort.h"
#include "NameList.h"

// One participant of a chat that another program hosts: connects, announces its
// user's name, sends the user's lines, keeps the name list and the log in step with
// what the host sends, and says goodbye ("Exit:") whenever its connection ends.
// Whenever the connection ends, or an attempt fails or is abandoned, the member is
// back in the closed state: "Connect", name editable, list empty, "Not Connected".
class TMemberSide {
 public:
  // window and names must outlive it: its destructor still reports to them. port: the
  // host's TCP port.
  TMemberSide(IMemberPort& window, TNameList& names, quint16 port,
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

  // Opens the member side when it is closed (an attempt to host when it is not empty,
  // else to address), closes it when connected, abandons an attempt under way. True
  // when it started an attempt (the window then gives the focus to the message box).
  bool Toggle(const QByteArray& host, const QByteArray& address);
  // Starts an attempt to host when it is not empty, else to address.
  void OpenClient(const QByteArray& host, const QByteArray& address);
  // Ends the connection (its disconnect handling runs first) and resets the controls.
  void CloseClient();
  // The user's line to the host and bare into the log. Nothing happens (false) while
  // not connected or with an empty line.
  bool SendLine(const QByteArray& line);

  void ClientSockConnect(TCustomWinSocket* socket);
  void ClientSockDisconnect(TCustomWinSocket* socket);
  void ClientSockRead(TCustomWinSocket* socket);

 private:
  void ResetControls();

  IMemberPort& window_;
  TNameList& names_;
  quint16 port_;
  QByteArray userName_;
  TClientSocket clientSock_;
};
