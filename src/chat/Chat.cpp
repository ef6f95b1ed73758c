/*
 * Joins the window to the host side and the member side and picks which of them a typed line goes
 * to. Both sides fill the same name list, so SwitchMode closes an open side only once the user
 * agrees, then empties the list before the other side takes over.
 */
#include "Chat.h"

#include "HostSide.h"
#include "MemberSide.h"
#include "SocketOptions.h"

namespace {
TMode Other(TMode mode) {
  return mode == TMode::Client ? TMode::Server : TMode::Client;
}
}  // namespace

TChat::TChat(IWindowPort& window, quint16 port) : TChat(window, port, TSocketOptions()) {}

// names_ is built first because both sides keep a reference to it; the declaration order in the
// class decides this.
TChat::TChat(IWindowPort& window, quint16 port, const TSocketOptions& options)
    : window_(window),
      names_(std::make_unique<TNameList>(&window)),
      host_(std::make_unique<THostSide>(window, *names_, port, options)),
      member_(std::make_unique<TMemberSide>(window, *names_, port, options)) {}

TChat::~TChat() {
  // Runs the member's disconnect handling, so "Exit:" and the name still go out.
  member_->ClientSock().Close();
  // Drops every member without the host's departure handling.
  host_->ServerSock().Close();
  // What is still queued on a closed connection is sent before the sockets are gone.
  member_.reset();
  host_.reset();
}

void TChat::SetUserName(const QByteArray& name) {
  userName_ = name;
  member_->SetUserName(name);
}

void TChat::SwitchMode(TMode mode) {
  for (;;) {
    mode_ = mode;
    const bool otherSideOpen = mode == TMode::Client ? host_->Active() : member_->Active();
    if (!otherSideOpen) break;
    if (window_.ConfirmClose()) {
      if (mode == TMode::Client) {
        host_->CloseServer();
      } else {
        member_->CloseClient();
      }
      // CloseServer drops its members without departure handling, so their names would otherwise
      // stay listed.
      names_->Clear();
      break;
    }
    // With both sides open and a switch to Client, Cancel turns mode into Server and the next pass
    // asks about the member. OK there closes the member, and the host, still listening, is not
    // opened again.
    mode = Other(mode);
    window_.MarkMode(mode);
  }
  if (mode == TMode::Client) {
    window_.SetStatus(member_->Active() ? TStatus::Connected : TStatus::NotConnectedLower);
    window_.ShowModeView(TMode::Client);
  } else {
    if (!host_->Active()) host_->OpenServer();
    window_.ShowModeView(TMode::Server);
    window_.SetConnectionCount(host_->OpenConnections());
  }
}

bool TChat::ToggleMemberSide(const QByteArray& host, const QByteArray& address) {
  return member_->Toggle(host, address);
}

bool TChat::SendLine(const QByteArray& line) {
  if (mode_ == TMode::Client) return member_->SendLine(line);
  return host_->SendLine(userName_, line);
}

bool TChat::Hosting() const {
  return host_->Active();
}

QByteArray TChat::ListeningAddress() const {
  return host_->ListeningAddress();
}

int TChat::OpenConnections() const {
  return host_->OpenConnections();
}

QByteArray TChat::MachineName() {
  return TServerSocket::LocalHostName();
}

bool TChat::MemberConnected() const {
  return member_->Active();
}
