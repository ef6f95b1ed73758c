#pragma once

#include <QByteArray>
#include <memory>

#include "ChatPort.h"
#include "NameList.h"
#include "WindowPort.h"

class THostSide;
class TMemberSide;
struct TSocketOptions;

// The whole chat behind the window: the name list, the host side and the member side,
// and the switching between the two modes. The window hands down what the user did
// (with what was typed as arguments) and shows what the port tells it. Nothing here
// runs back into the window's handlers.
class TChat {
 public:
  // port: where the host listens and the member connects.
  explicit TChat(IWindowPort& window, quint16 port = kChatPort);
  TChat(IWindowPort& window, quint16 port, const TSocketOptions& options);
  // Closes an open member connection (its disconnect handling runs, so the host still
  // receives "Exit:" with the name), then an open server (members dropped unannounced).
  ~TChat();
  TChat(const TChat&) = delete;
  TChat& operator=(const TChat&) = delete;

  TNameList& Names() { return *names_; }
  THostSide& Host() { return *host_; }
  TMemberSide& Member() { return *member_; }
  TMode Mode() const { return mode_; }

  // The user's name as the peers will see it; kept for every message that carries it.
  void SetUserName(const QByteArray& name);

  // Switches to mode. When the other mode's side is open, asks first (ConfirmClose);
  // OK closes that side and empties the list, Cancel turns the switch to the other mode
  // instead (MarkMode tells the window), which asks in turn when this mode's side is
  // open: with both open the question alternates until one is answered OK. Member mode
  // sets the status; host mode opens the server unless it listens, and shows the count.
  void SwitchMode(TMode mode);

  // Opens the member side (an attempt to host when it is not empty, else to address),
  // closes it when connected, or abandons the attempt under way. True when an attempt
  // was started.
  bool ToggleMemberSide(const QByteArray& host, const QByteArray& address);
  // Sends the user's line in the current mode; true when it went (the window then
  // empties its box).
  bool SendLine(const QByteArray& line);

  // What the window shows of the host: whether it listens, the address it listens on
  // (empty when not listening), the number of open member connections.
  bool Hosting() const;
  QByteArray ListeningAddress() const;
  int OpenConnections() const;
  // The machine's host name as the system reports it.
  static QByteArray MachineName();
  // Whether the member side is connected.
  bool MemberConnected() const;

 private:
  IWindowPort& window_;
  TMode mode_ = TMode::Client;
  QByteArray userName_;
  std::unique_ptr<TNameList> names_;
  std::unique_ptr<THostSide> host_;
  std::unique_ptr<TMemberSide> member_;
};
