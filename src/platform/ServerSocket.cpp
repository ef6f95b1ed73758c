#include "ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "ESocketError.h"
#include "SendQueue.h"
#include "UnhandledException.h"

TServerSocket::TServerSocket(quint16 port, const TSocketOptions& options)
    : port_(port), options_(options) {}

TServerSocket::~TServerSocket() {
  Close();
  connections_.clear();
  TSendQueue::DrainAllBlocking();
}

void TServerSocket::Open() {
  if (Active()) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ESocketError::ApiFailure(errno, "socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    int error = errno;
    ::close(fd);
    throw ESocketError::ApiFailure(error, "bind");
  }
  // The system's longest queue of pending connections, not 5: members that arrive
  // together would otherwise be dropped and retried a second or more later.
  if (::listen(fd, SOMAXCONN) < 0) {
    int error = errno;
    ::close(fd);
    throw ESocketError::ApiFailure(error, "listen");
  }
  listenFd_ = fd;
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  acceptable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(acceptable_.get(), &QSocketNotifier::activated, this,
          [this] { RunGuarded([this] { OnAcceptable(); }); });
}

void TServerSocket::Close() {
  if (!Active()) return;
  // Taken out of the list at once; released when the event loop gets control back.
  std::vector<std::unique_ptr<TCustomWinSocket>> dropped;
  dropped.swap(connections_);
  for (auto& socket : dropped) {
    socket->End(false);
    socket.release()->deleteLater();
  }
  acceptable_.reset();
  ::close(listenFd_);
  listenFd_ = -1;
  if (spareFd_ >= 0) ::close(spareFd_);
  spareFd_ = -1;
}

int TServerSocket::OpenConnections() const {
  return int(std::count_if(connections_.begin(), connections_.end(),
                           [](const auto& socket) { return socket->Connected(); }));
}

QByteArray TServerSocket::LocalAddress() const {
  if (!Active()) return {};
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
    throw ESocketError::ApiFailure(errno, "getsockname");
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return text;
}

QByteArray TServerSocket::LocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) < 0)
    throw ESocketError::ApiFailure(errno, "gethostname");
  return name;
}

void TServerSocket::OnAcceptable() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return;
    // The connection stays pending and the notifier would fire again at once: turn it
    // away, or else pause accepting for a moment, and report once, not per attempt.
    if (!((error == EMFILE || error == ENFILE) && TurnAwayOne())) {
      acceptable_->setEnabled(false);
      QTimer::singleShot(100, this, [this] {
        if (acceptable_) acceptable_->setEnabled(true);
      });
    }
    if (std::exchange(acceptFailing_, true)) return;
    throw ESocketError::ApiFailure(error, "accept");
  }
  acceptFailing_ = false;
  connections_.emplace_back(new TCustomWinSocket(fd, false, options_, this));
  TCustomWinSocket* socket = connections_.back().get();
  try {
    if (OnClientConnect) OnClientConnect(socket);
  } catch (const std::exception& error) {
    ReportUnhandledException(error);
    socket->End(false);
  }
}

bool TServerSocket::TurnAwayOne() {
  if (spareFd_ < 0) return false;
  ::close(spareFd_);
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

void TServerSocket::SocketRead(TCustomWinSocket* socket) {
  if (OnClientRead) OnClientRead(socket);
}

void TServerSocket::SocketDisconnect(TCustomWinSocket* socket) {
  if (OnClientDisconnect) OnClientDisconnect(socket);
}

void TServerSocket::SocketEnded(TCustomWinSocket* socket) {
  // Released from the event loop level that was running when it ended, never from a
  // nested one, so that pointers held further up the stack stay valid.
  QPointer<TServerSocket> self(this);
  auto* ticket = new QObject;
  connect(ticket, &QObject::destroyed, this, [self, socket] {
    if (self) self->Release(socket);
  });
  ticket->deleteLater();
}

void TServerSocket::Release(TCustomWinSocket* socket) {
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [socket](const auto& held) { return held.get() == socket; });
  if (found != connections_.end()) connections_.erase(found);
}
