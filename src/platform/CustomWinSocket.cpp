#include "CustomWinSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ESocketError.h"
#include "SendQueue.h"
#include "UnhandledException.h"

TCustomWinSocket::TCustomWinSocket(int fd, bool connecting, const TSocketOptions& options,
                                   ISocketEvents* owner)
    : fd_(fd),
      state_(connecting ? State::Connecting : State::Connected),
      everConnected_(!connecting),
      options_(options),
      owner_(owner),
      queue_(new TSendQueue(fd, options.messageSpacing, options.sendQueueBound)) {
  ApplyOptions();
  queue_->onWriteError = [this](int error) { FailAsync(error); };
  readable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(readable_.get(), &QSocketNotifier::activated, this,
          [this] { RunGuarded([this] { OnReadable(); }); });
  if (connecting) {
    readable_->setEnabled(false);
    connectDone_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(connectDone_.get(), &QSocketNotifier::activated, this,
            [this] { RunGuarded([this] { OnConnectFinished(); }); });
  } else {
    ReadPeer();
  }
}

TCustomWinSocket::~TCustomWinSocket() {
  readable_.reset();
  connectDone_.reset();
  if (queue_ != nullptr) {
    delete queue_;
    if (fd_ >= 0) ::close(fd_);
  }
}

void TCustomWinSocket::ApplyOptions() {
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &options_.keepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &options_.keepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &options_.keepAliveProbes, sizeof(int));
  if (state_ == State::Connected) LimitUnacknowledgedTime();
}

void TCustomWinSocket::LimitUnacknowledgedTime() {
  // A peer that stops acknowledging while data waits is found gone in the keepalive's
  // time. Set only once connected: an attempt keeps the system's own time limit.
  unsigned timeoutMs = unsigned(options_.keepAliveIdleSeconds +
                                options_.keepAliveIntervalSeconds * options_.keepAliveProbes) *
                       1000u;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

void TCustomWinSocket::ReadPeer() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      peer.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    remoteAddress_ = text;
  }
}

QByteArray TCustomWinSocket::RemoteHost() {
  if (!remoteHostLooked_ && !remoteAddress_.isEmpty()) {
    remoteHostLooked_ = true;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    ::inet_pton(AF_INET, remoteAddress_.constData(), &peer.sin_addr);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) == 0) {
      remoteHost_ = host;
    }
  }
  return remoteHost_;
}

void TCustomWinSocket::SendText(const QByteArray& text) {
  if (!Open()) return;
  int error = queue_->Send(text);
  if (error != 0) FailAndThrow(error, "send");
}

QByteArray TCustomWinSocket::ReceiveText() {
  if (!Open()) return {};
  int pending = 0;
  if (::ioctl(fd_, FIONREAD, &pending) < 0) FailAndThrow(errno, "ioctlsocket");
  QByteArray text(pending, Qt::Uninitialized);
  if (pending == 0) return text;
  ssize_t n;
  do {
    n = ::recv(fd_, text.data(), size_t(pending), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    FailAndThrow(errno, "recv");
  }
  text.truncate(n);
  return text;
}

void TCustomWinSocket::FailAndThrow(int error, const char* api) {
  End(true);
  throw ESocketError::ApiFailure(error, api);
}

void TCustomWinSocket::OnReadable() {
  if (state_ != State::Connected) {
    readable_->setEnabled(false);
    return;
  }
  int pending = 0;
  if (::ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0) {
    owner_->SocketRead(this);
    return;
  }
  char probe;
  ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) {
    End(true);  // the peer closed
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    FailAsync(errno);
  } else if (n > 0) {
    owner_->SocketRead(this);
  }
}

void TCustomWinSocket::FailAsync(int error) {
  if (state_ != State::Connected) return;
  // Shown as the application's error box; the connection then ends like any close.
  readable_->setEnabled(false);
  ReportUnhandledException(ESocketError::AsyncFailure(error));
  End(true);
}

void TCustomWinSocket::OnConnectFinished() {
  connectDone_->setEnabled(false);
  if (state_ != State::Connecting) return;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  if (error != 0) {
    ReportUnhandledException(ESocketError::AsyncFailure(error));
    if (state_ != State::Connecting) return;  // abandoned while the box was open
    Abandon();
    owner_->SocketConnectFailed(this);
    return;
  }
  state_ = State::Connected;
  everConnected_ = true;
  LimitUnacknowledgedTime();
  ReadPeer();
  readable_->setEnabled(true);
  owner_->SocketConnected(this);
}

void TCustomWinSocket::End(bool withEvent) {
  if (state_ == State::Ending || state_ == State::Closed || disconnectRan_) return;
  state_ = State::Ending;
  readable_->setEnabled(false);
  if (connectDone_) connectDone_->setEnabled(false);
  struct Closer {
    TCustomWinSocket* socket;
    ~Closer() {
      socket->state_ = State::Closed;
      socket->ReleaseDescriptor();
      socket->owner_->SocketEnded(socket);
    }
  } closer{this};
  if (withEvent) {
    disconnectRan_ = true;
    owner_->SocketDisconnect(this);
  }
}

void TCustomWinSocket::Abandon() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  readable_->setEnabled(false);
  if (connectDone_) connectDone_->setEnabled(false);
  delete queue_;
  queue_ = nullptr;
  ::close(fd_);
  fd_ = -1;
}

void TCustomWinSocket::ReleaseDescriptor() {
  if (queue_ == nullptr) return;
  // Disabled, not deleted: this may run inside one of their own signals.
  readable_->setEnabled(false);
  if (connectDone_) connectDone_->setEnabled(false);
  fd_ = -1;
  // The queue sends what is left, ends the stream and closes the descriptor.
  std::exchange(queue_, nullptr)->CloseWhenDrained(options_.closeDrainLimit);
}
