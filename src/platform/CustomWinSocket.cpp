/*
 * Drives one non-blocking TCP connection from readiness events through its states: connecting,
 * naming, connected, ending, closed. OnReady leads either to the outcome of a connect or to
 * reading and to the send queue, while StartNaming and Announce stand between a made connection
 * and its first event. Errors in sending and receiving go through Fail, so the disconnect event
 * runs before they are thrown or reported. state_ guards it all: a handler may end the connection
 * from inside an event, so code that goes on after one looks at the state again.
 */
#include "CustomWinSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ESocketError.h"
#include "Linger.h"

namespace {
// Incremented before use, so the first id is 1 and 0 stays free to mean "skip nobody" in a
// fan-out.
quint64 lastId = 0;
constexpr qsizetype kReadBuffer = 64 * 1024;

}  // namespace

// Keeps references to options and reads, so both must outlive the connection. An accepted socket
// already has a peer to ask for; a connecting one gets it in OnConnectFinished.
TCustomWinSocket::TCustomWinSocket(int fd, bool connecting, const TSocketOptions& options,
                                   const TReadLimits& reads, const TRateLimit& sends,
                                   ISocketEvents* owner)
    : id_(++lastId),
      fd_(fd),
      state_(connecting ? State::Connecting : State::Naming),
      options_(options),
      reads_(reads),
      owner_(owner),
      watch_(fd, [this](std::uint32_t events) { OnReady(events); }),
      queue_(std::make_unique<TSendQueue>(fd, &watch_, options, sends)),
      readAllowance_(reads),
      due_([this] { OnDue(); }),
      madeAt_(TReactor::Clock::now()) {
  queue_->SetOwner(this);
  ApplyOptions();
  if (!connecting) ReadPeer();
}

TCustomWinSocket::~TCustomWinSocket() {
  if (state_ != State::Closed) Abandon();
}

void TCustomWinSocket::ApplyOptions() {
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &options_.keepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &options_.keepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &options_.keepAliveProbes, sizeof(int));
  if (state_ != State::Connecting) LimitUnacknowledgedTime();
}

// With idle 60, interval 10 and 3 probes the limit is (60 + 10 * 3) * 1000 = 90000 ms.
void TCustomWinSocket::LimitUnacknowledgedTime() {
  // A peer that stops acknowledging while data waits is found gone in the keepalive's
  // time. Set only once connected: an attempt keeps the system's own time limit.
  unsigned timeoutMs = unsigned(options_.keepAliveIdleSeconds +
                                options_.keepAliveIntervalSeconds * options_.keepAliveProbes) *
                       1000u;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

// A failed call or a peer that is not IPv4 leaves peerKnown_ false, and StartNaming then announces
// without a lookup.
void TCustomWinSocket::ReadPeer() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      peer.sin_family == AF_INET) {
    peerIp_ = ntohl(peer.sin_addr.s_addr);
    peerKnown_ = true;
  }
}

QByteArray TCustomWinSocket::RemoteAddress() const {
  if (!peerKnown_) return {};
  in_addr address{htonl(peerIp_)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void TCustomWinSocket::OnDue() {
  if (state_ == State::Naming) {
    Announce({});  // past the limit: announced without a name
  } else {
    ResumeReading();
  }
}

void TCustomWinSocket::StartNaming() {
  state_ = State::Naming;
  if (!peerKnown_) {
    Announce({});
    return;
  }
  IResolver& resolver = options_.resolver ? *options_.resolver : SystemResolver();
  // Armed before the lookup, because the resolver may answer inside NameOf: Announce then stops
  // the deadline. Armed afterwards, it would still run out on a connection already announced.
  due_.Start(TReactor::Clock::now() + options_.peerNameLimit);
  auto lookup =
      resolver.NameOf(RemoteAddress(), [this](const QByteArray& host) { Announce(host); });
  if (state_ == State::Naming) naming_ = std::move(lookup);  // else answered at once
}

void TCustomWinSocket::Announce(const QByteArray& host) {
  // The answer and the deadline can both lead here; only the first one announces.
  if (state_ != State::Naming) return;
  due_.Stop();
  naming_.reset();  // past the limit: the answer, if it ever comes, is not wanted
  remoteHost_ = host;
  // State and read interest are set before the event, so the handler can send at once, and if it
  // closes the connection nothing here touches the forgotten watch afterwards.
  state_ = State::Connected;
  everConnected_ = true;
  watch_.WantRead(true);
  try {
    owner_->SocketConnected(this);
  } catch (const std::exception& error) {
    Report(error);
  }
}

void TCustomWinSocket::WatchConnect() {
  connectStarted_ = true;
  watch_.WantWrite(true);
}

void TCustomWinSocket::OnReady(std::uint32_t events) {
  try {
    if (state_ == State::Connecting) {
      // Events before the connect has started are ignored: Linux reports EPOLLOUT and EPOLLHUP for
      // a TCP socket that was never connected, which would pass for an outcome.
      if (connectStarted_ && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) OnConnectFinished();
      return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) OnReadable();
    // Reading may have ended the connection and handed the queue on, hence both checks.
    if ((events & EPOLLOUT) && queue_ && Open()) queue_->OnWritable();
  } catch (const std::exception& error) {
    Report(error);
  }
}

void TCustomWinSocket::Report(const std::exception& error) {
  owner_->SocketFailed(this, error);
}

int TCustomWinSocket::Pending() const {
  int pending = 0;
  if (::ioctl(fd_, FIONREAD, &pending) < 0) return -1;
  return pending;
}

// FIONREAD gives 0 both when nothing has arrived and at the end of the stream, so a count of 0 is
// settled by peeking at one byte. A count of -1 takes the same way, and recv then tells the error.
void TCustomWinSocket::OnReadable() {
  // While naming, what has arrived stays in the kernel; Announce asks for read events again.
  if (state_ != State::Connected) {
    watch_.WantRead(false);
    return;
  }
  const int pending = Pending();
  if (pending > 0) {
    const auto now = TReactor::Clock::now();
    if (!readAllowance_.Take(now)) {
      Throttle(now);
      return;
    }
    owner_->SocketRead(this);
    return;
  }
  char probe;
  // MSG_PEEK leaves the byte in place for ReceiveText.
  const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) {
    End(true);  // the peer closed
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    FailAsync(errno);
  } else if (n > 0) {
    owner_->SocketRead(this);
  }
}

// What is not read stays in the kernel's buffer, so TCP's own flow control slows the sender until
// due_ brings ResumeReading.
void TCustomWinSocket::Throttle(TReactor::Clock::time_point now) {
  watch_.WantRead(false);
  due_.Start(readAllowance_.HoldBack(now));
}

void TCustomWinSocket::ResumeReading() {
  if (state_ != State::Connected) return;
  const auto now = TReactor::Clock::now();
  switch (readAllowance_.Resume(now, Pending())) {
    case TReadAllowance::EVerdict::End:
      // A flood: ended like a failed connection, without waiting on it any longer.
      failed_ = true;
      End(true, false);
      return;
    case TReadAllowance::EVerdict::Wait:
      watch_.WantRead(true);
      return;
    case TReadAllowance::EVerdict::Read:
      break;
  }
  try {
    owner_->SocketRead(this);
  } catch (const std::exception& error) {
    Report(error);
  }
  // The handler may have ended the connection: fd_ is then -1 and the watch forgotten, so neither
  // may be used.
  if (state_ != State::Connected) return;
  if (Pending() > 0) {
    Throttle(now);  // still more than the allowance
  } else {
    watch_.WantRead(true);
  }
}

void TCustomWinSocket::OnConnectFinished() {
  watch_.WantWrite(false);
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only says that the attempt is over; SO_ERROR tells how it ended.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  if (error != 0) {
    // Closed before the owner hears of it, so its handler finds an attempt that is no longer under
    // way.
    Abandon();
    owner_->SocketConnectFailed(this, ESocketError::AsyncFailure(error));
    return;
  }
  LimitUnacknowledgedTime();
  ReadPeer();
  StartNaming();
}

void TCustomWinSocket::SendText(const QByteArray& text) {
  if (!Open()) return;
  TSocketFrame frame;
  Check(queue_->Send(text), "send");
}

void TCustomWinSocket::SendDue() {
  if (!Open()) return;
  TSocketFrame frame;
  Check(queue_->Flush(), "send");
}

void TCustomWinSocket::SendFrom(std::unique_ptr<IMessageSource> source) {
  if (!Open()) return;
  TSocketFrame frame;
  Check(queue_->SendFrom(std::move(source)), "send");
}

// Leaves an earlier fan-out first, so the connection is in one at most.
void TCustomWinSocket::Subscribe(TFanOut& fanOut) {
  Unsubscribe();
  fanOut_ = &fanOut;
  fanOut.Subscribe(this);
}

void TCustomWinSocket::Unsubscribe() {
  if (fanOut_ != nullptr) std::exchange(fanOut_, nullptr)->Unsubscribe(this);
}

// Runs inside TFanOut::Post's loop over its subscribers. When the connection is not open, the run
// is destroyed on return, which releases its message.
void TCustomWinSocket::Deliver(TFanOut::TRun run) {
  if (Open() && queue_) queue_->Take(std::move(run));
}

void TCustomWinSocket::Check(int error, const char* api) {
  if (error != 0) FailAndThrow(error, api);
}

QByteArray TCustomWinSocket::ReceiveText() {
  if (!Open()) return {};
  TSocketFrame frame;
  // A chunk that fits the buffer is read into it and copied to a text of its size, with
  // no question first of what is pending.
  if (reads_.chunk > 0 && reads_.chunk <= kReadBuffer) {
    // Shared by all connections, which works because the bytes are copied out before returning and
    // as long as calls stay on one thread.
    static char buffer[kReadBuffer];
    const qsizetype n = Receive(buffer, reads_.chunk);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
  }
  const int pending = Pending();
  if (pending < 0) FailAndThrow(errno, "ioctlsocket");
  // A chunk of 0 sets no cap. With a chunk of 100000 and 150000 bytes pending, 100000 are taken
  // now and the rest stays for a later call.
  const qsizetype wanted = reads_.chunk > 0 ? std::min<qsizetype>(pending, reads_.chunk) : pending;
  if (wanted == 0) return {};
  QByteArray text(wanted, Qt::Uninitialized);
  // Cuts the text to what really came; -1 (nothing there) becomes an empty text.
  text.truncate(std::max<qsizetype>(Receive(text.data(), wanted), 0));
  return text;
}

qsizetype TCustomWinSocket::Receive(char* into, qsizetype most) {
  ssize_t n;
  do {
    n = ::recv(fd_, into, size_t(most), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) FailAndThrow(errno, "recv");
  return n;
}

void TCustomWinSocket::Fail() {
  // Set before End, so that Open() is already false while the disconnect event runs and the queue
  // is dropped rather than drained.
  failed_ = true;
  End(true);
}

// The error is passed by value because ending the connection may overwrite errno.
void TCustomWinSocket::FailAndThrow(int error, const char* api) {
  Fail();
  throw ESocketError::ApiFailure(error, api);
}

void TCustomWinSocket::FailAsync(int error) {
  // Read first, since Fail changes the state.
  const bool wasConnected = state_ == State::Connected;
  Fail();
  // Reported only for a connection that was up: one ending already has its report.
  if (wasConnected) Report(ESocketError::AsyncFailure(error));
}

void TCustomWinSocket::End(bool withEvent, bool drain) {
  // A handler that closes the connection again from its disconnect event returns here, so the
  // event runs once.
  if (state_ == State::Ending || state_ == State::Closed || disconnectRan_) return;
  // Declared before closer and so destroyed after it: the frame still stands while SocketEnded
  // runs.
  TSocketFrame frame;
  state_ = State::Ending;
  drain_ = drain;
  watch_.WantRead(false);
  due_.Stop();
  naming_.reset();
  // Closing sits in a destructor so that it happens even when the disconnect handler throws.
  struct Closer {
    TCustomWinSocket* socket;
    ~Closer() {
      socket->state_ = State::Closed;
      // Must come before the descriptor is closed: the system may give the same number to the next
      // socket.
      socket->watch_.Forget();
      socket->Unsubscribe();
      // A failed connection has nothing more to deliver: closed at once.
      if (socket->drain_ && !socket->failed_) {
        // The linger sends what is left, ends the stream and closes the descriptor.
        TLinger::Start(std::exchange(socket->fd_, -1), std::move(socket->queue_),
                       socket->options_.closeDrainLimit);
      } else {
        socket->queue_.reset();
        ::close(std::exchange(socket->fd_, -1));
      }
      // Comes last, as the owner may let go of the connection from here on.
      socket->owner_->SocketEnded(socket);
    }
  } closer{this};
  if (withEvent) {
    disconnectRan_ = true;
    owner_->SocketDisconnect(this);
  }
}

// Unlike End, tells the owner nothing, not even SocketEnded, and drops what is queued.
void TCustomWinSocket::Abandon() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  watch_.Forget();
  Unsubscribe();
  due_.Stop();
  naming_.reset();
  queue_.reset();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
