#pragma once

#include <QByteArray>
#include <memory>

#include "HostSide.h"
#include "MemberSide.h"
#include "NameList.h"
#include "WindowPort.h"

// The whole chat behind the window: the name list, the host side and the member side,
// and the switching between the two modes. The window hands down what the user did
// (with what was typed as arguments) and shows what the port tells it.
class TChat {
 public:
  // port: where the host listens and the member connects (the program uses 5100).
  TChat(IWindowPort& window, quint16 port = 5100, const TSocketOptions& options = {});
  // Closes an open member connection (its disconnect handling runs, so the host still
  // receives "Exit:" with the name), then an open server (members dropped unannounced).
  ~TChat();

  TNameList& Names() { return *names_; }
  THostSide& Host() { return *host_; }
  TMemberSide& Member() { return *member_; }
  TMode Mode() const { return mode_; }

  // The name box's text as the peers will see it; kept for every message that carries it.
  void SetUserName(const QByteArray& name);
  const QByteArray& UserName() const { return userName_; }

  // The mode's radio button has become checked. Asks before an open side of the other
  // mode is closed; on Cancel the other mode is selected again (its own handler runs).
  void ClientModeClick();
  void ServerModeClick();

  // Connect or Disconnect, with the host name and address boxes' texts. True when an
  // attempt was started.
  bool ConnectButtonClick(const QByteArray& host, const QByteArray& address);
  // Send in the current mode; true when the line went (the window then empties it).
  bool SendButtonClick(const QByteArray& line);

 private:
  IWindowPort& window_;
  TMode mode_ = TMode::Client;
  QByteArray userName_;
  std::unique_ptr<TNameList> names_;
  std::unique_ptr<THostSide> host_;
  std::unique_ptr<TMemberSide> member_;
};
