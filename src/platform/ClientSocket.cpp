#include "ClientSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ESocketError.h"
#include "SendQueue.h"

TClientSocket::TClientSocket(quint16 port, const TSocketOptions& options)
    : port_(port), options_(options) {}

TClientSocket::~TClientSocket() {
  // Too late for events, but what a connection still has queued leaves before it closes.
  if (Active()) {
    socket_->End(false);
  } else if (socket_) {
    socket_->Abandon();
  }
  socket_.reset();
  TSendQueue::DrainAllBlocking();
}

void TClientSocket::Retire() {
  // The old connection object may still be on the stack of a handler further up:
  // it is deleted from the event loop, never here.
  if (socket_) socket_.release()->deleteLater();
}

void TClientSocket::Open(const QByteArray& host, const QByteArray& address) {
  if (Active()) return;
  if (Connecting()) socket_->Abandon();
  Retire();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ESocketError::ApiFailure(errno, "socket");
  socket_.reset(new TCustomWinSocket(fd, true, options_, this));

  // From here on a failure first ends the new socket with its disconnect event.
  auto fail = [this](const ESocketError& error) {
    socket_->End(true);
    throw error;
  };

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port_);
  if (!host.isEmpty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
      fail(ESocketError("Windows ｿｹｯﾄｴﾗｰ : " + std::string(::gai_strerror(result)) + " (" +
                        std::to_string(result) + ") ('gethostbyname' API)"));
    }
    target.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  } else if (address.isEmpty()) {
    fail(ESocketError::ApiFailure(EDESTADDRREQ, "connect"));
  } else if (::inet_aton(address.constData(), &target.sin_addr) == 0) {  // "127.1" too
    fail(ESocketError::ApiFailure(EINVAL, "inet_addr"));
  }

  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 &&
      errno != EINPROGRESS) {
    fail(ESocketError::ApiFailure(errno, "connect"));
  }
  // Even a connection made at once is reported from the event loop, after Open returns.
}

void TClientSocket::Close() {
  if (!socket_) return;
  if (socket_->Connecting()) {
    socket_->Abandon();
    return;
  }
  if (socket_->Connected()) socket_->End(true);
}

void TClientSocket::SocketConnected(TCustomWinSocket* socket) {
  if (OnConnect) OnConnect(socket);
}

void TClientSocket::SocketConnectFailed(TCustomWinSocket* socket) {
  if (OnConnectFailed) OnConnectFailed(socket);
}

void TClientSocket::SocketRead(TCustomWinSocket* socket) {
  if (OnRead) OnRead(socket);
}

void TClientSocket::SocketDisconnect(TCustomWinSocket* socket) {
  if (OnDisconnect) OnDisconnect(socket);
}
