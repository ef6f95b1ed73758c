/*
 * Drives one outgoing connection at a time and passes its socket's events on to the public
 * handlers. Open makes a fresh socket, then either connects at once or waits for the resolver,
 * whose answer reaches ConnectTo through HostFound. From there the socket watches its own connect
 * and calls back. A socket that is replaced is retired, not deleted on the spot, because Open may
 * be called from one of that socket's own handlers.
 */
#include "ClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ESocketError.h"
#include "Linger.h"

TClientSocket::TClientSocket(quint16 port, const TSocketOptions& options)
    : port_(port),
      options_(options),
      sends_(options.connectedSendBurst, options.connectedSendsPerSecond) {}

TClientSocket::~TClientSocket() {
  // Too late for events, but what a connection still has queued leaves before it closes.
  lookup_.reset();
  if (Active()) {
    socket_->End(false);
  } else if (socket_) {
    socket_->Abandon();
  }
  socket_.reset();
  TLinger::FinishAll();
}

void TClientSocket::Retire() {
  // The old connection may still be on the stack of a handler further up: it is
  // released once no frame holds it.
  if (!socket_) return;
  TCustomWinSocket* old = socket_.release();
  TReactor::Instance().AfterFrames(nullptr, [old] { delete old; });
}

void TClientSocket::Open(const QByteArray& host, const QByteArray& address) {
  if (Active()) return;
  TSocketFrame frame;
  lookup_.reset();
  // An attempt is dropped without events before its socket is replaced; one that has ended needs
  // only the retiring.
  if (Connecting()) socket_->Abandon();
  Retire();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ESocketError::ApiFailure(errno, "socket");
  socket_.reset(new TCustomWinSocket(fd, true, options_, options_.connectedReads, sends_, this));

  // While the name is looked up the socket already exists without a started connect, so
  // Connecting() is true and Close can abandon it.
  if (!host.isEmpty()) {
    IResolver& resolver = options_.resolver ? *options_.resolver : SystemResolver();
    lookup_ =
        resolver.AddressOf(host, [this](const std::optional<QByteArray>& found,
                                        const std::string& failure) { HostFound(found, failure); });
    return;
  }
  // From here on a failure first ends the new socket with its disconnect event.
  if (address.isEmpty()) {
    socket_->End(true);
    throw ESocketError::ApiFailure(EDESTADDRREQ, "connect");
  }
  ConnectTo(address);
  // Even a connection made at once is reported from the event loop, after Open returns.
}

void TClientSocket::ConnectTo(const QByteArray& address) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port_);
  if (::inet_aton(address.constData(), &target.sin_addr) == 0) {  // "127.1" too
    socket_->End(true);
    throw ESocketError::ApiFailure(EINVAL, "inet_addr");
  }
  if (::connect(socket_->fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 &&
      errno != EINPROGRESS) {
    // Saved first: End runs the disconnect handler and system calls, either of which may overwrite
    // errno.
    const int error = errno;
    socket_->End(true);
    throw ESocketError::ApiFailure(error, "connect");
  }
  socket_->WatchConnect();
}

void TClientSocket::HostFound(const std::optional<QByteArray>& address,
                              const std::string& failure) {
  lookup_.reset();
  TSocketFrame frame;
  // A name that does not resolve goes to OnOpenFailed only, not to OnError.
  if (!address) {
    socket_->End(true);
    if (OnOpenFailed) OnOpenFailed(ESocketError(failure));
    return;
  }
  try {
    ConnectTo(*address);
  } catch (const ESocketError& error) {
    // The resolver calls this, not Open's caller, so the error goes to a handler; ConnectTo has
    // already ended the socket by then.
    if (OnOpenFailed) OnOpenFailed(error);
  }
}

void TClientSocket::Close() {
  if (!socket_) return;
  TSocketFrame frame;
  if (socket_->Connecting()) {
    // Without this a late answer would go on to connect a socket that is already closed.
    lookup_.reset();
    socket_->Abandon();
    return;
  }
  if (socket_->Connected()) socket_->End(true);
}

void TClientSocket::SocketConnected(TCustomWinSocket* socket) {
  if (OnConnect) OnConnect(socket);
}

void TClientSocket::SocketConnectFailed(TCustomWinSocket* socket, const std::exception& error) {
  if (OnError) OnError(error);
  if (OnConnectFailed) OnConnectFailed(socket);
}

void TClientSocket::SocketRead(TCustomWinSocket* socket) {
  if (OnRead) OnRead(socket);
}

void TClientSocket::SocketDisconnect(TCustomWinSocket* socket) {
  if (OnDisconnect) OnDisconnect(socket);
}

void TClientSocket::SocketFailed(TCustomWinSocket*, const std::exception& error) {
  if (OnError) OnError(error);
}
