#include "Chat.h"

TChat::TChat(IWindowPort& window, quint16 port, const TSocketOptions& options)
    : window_(window),
      names_(std::make_unique<TNameList>()),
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

void TChat::ClientModeClick() {
  mode_ = TMode::Client;
  if (host_->Active()) {
    if (!window_.ConfirmClose()) {
      window_.SelectMode(TMode::Server);  // runs ServerModeClick
      return;
    }
    host_->CloseServer();
    names_->Clear();
  }
  window_.SetStatus(member_->Active() ? TStatus::Connected : TStatus::NotConnectedLower);
  window_.ShowModeView(TMode::Client);
}

void TChat::ServerModeClick() {
  mode_ = TMode::Server;
  if (member_->Active()) {
    if (!window_.ConfirmClose()) {
      window_.SelectMode(TMode::Client);  // runs ClientModeClick
      return;
    }
    member_->CloseClient();
    names_->Clear();
  }
  if (!host_->Active()) host_->OpenServer();
  window_.ShowModeView(TMode::Server);
  window_.SetConnectionCount(host_->OpenConnections());
}

bool TChat::ConnectButtonClick(const QByteArray& host, const QByteArray& address) {
  return member_->ConnectButtonClick(host, address);
}

bool TChat::SendButtonClick(const QByteArray& line) {
  if (mode_ == TMode::Client) return member_->SendButtonClick(line);
  return host_->SendButtonClick(userName_, line);
}
