/*
 * Takes TCP connections from one listening descriptor and keeps each until it has ended. The
 * arrival pacing decides whether a new descriptor is admitted at once, held in waiting_ until its
 * turn, or closed. An admitted one becomes a socket in naming_ and moves to connections_,
 * subscribed to the fan-out, once it reports itself connected. Sockets call back here for reads,
 * disconnects, failures and their end, and the optional handlers are told. An ended socket stays
 * in its list until the reactor's frames are done, since it may still be running the callback that
 * reported its end.
 */
#include "ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ESocketError.h"
#include "Linger.h"
#include "Listener.h"
#include "SendBatch.h"

namespace {
constexpr int kAcceptsPerTurn = 64;  // so that a storm of arrivals does not hold the loop
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
}  // namespace

TServerSocket::TServerSocket(quint16 port, const TSocketOptions& options)
    : port_(port),
      options_(options),
      acceptPause_([this] {
        if (acceptable_) acceptable_->WantRead(true);
      }),
      arrivals_(options_.arrivals),
      nextTurn_([this] { OnTurn(); }),
      fanOut_(options_.batchedFanOutFrom) {}

// Close() does nothing on a server that is not open, so the lists are cleared here as well. A
// posted ReleaseEnded() captures this and is cancelled first; lingers still use the options, so
// they finish before the members go.
TServerSocket::~TServerSocket() {
  Close();
  TReactor::Instance().CancelAfterFrames(this);
  naming_.clear();
  connections_.clear();
  TLinger::FinishAll();
}

void TServerSocket::Open() {
  if (Active()) return;
  listenFd_ = OpenListeningSocket(port_);
  // The process's one io_uring (and its descriptor) is made now, not at the first fan-out.
  if (options_.batchedFanOutFrom > 0) TSendBatch::Available();
  // Held only to be given up when descriptors run out; see TurnAwayOne().
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  acceptable_ = std::make_unique<TWatch>(listenFd_, [this](std::uint32_t) { OnAcceptable(); });
  acceptable_->WantRead(true);
}

void TServerSocket::Close() {
  if (!Active()) return;
  TSocketFrame frame;
  // Taken out of the list at once; released once no frame holds them.
  std::vector<std::unique_ptr<TCustomWinSocket>> dropped;
  // Emptied before any End() runs, so a callback from there finds no socket in the lists and
  // cannot disturb the loop below.
  dropped.swap(connections_);
  for (auto& socket : naming_) dropped.push_back(std::move(socket));
  naming_.clear();
  for (auto& [waiter, newcomer] : waiting_) {
    // The watch goes before its descriptor is closed, as the number may be reused at once.
    newcomer.watch.reset();
    ::close(newcomer.fd);
    arrivals_.Withdraw(newcomer.address, waiter);
  }
  waiting_.clear();
  nextTurn_.Stop();
  for (auto& socket : dropped) socket->End(false);
  auto* released = new std::vector<std::unique_ptr<TCustomWinSocket>>(std::move(dropped));
  // Posted without an owner, so the destructor's cancelling does not take this release with it.
  TReactor::Instance().AfterFrames(nullptr, [released] { delete released; });
  acceptable_.reset();
  acceptPause_.Stop();
  ::close(std::exchange(listenFd_, -1));
  if (spareFd_ >= 0) ::close(std::exchange(spareFd_, -1));
}

int TServerSocket::OpenConnections() const {
  // Ended sockets can still be in the list until ReleaseEnded(), so its size would count too many.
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
  // The last byte stays zero, because a name cut to fit may come back without a terminator.
  if (::gethostname(name, sizeof name - 1) < 0)
    throw ESocketError::ApiFailure(errno, "gethostname");
  return name;
}

void TServerSocket::OnAcceptable() {
  // With 100 arrivals pending, one call takes 64 and leaves 36 for the next report of readiness.
  for (int i = 0; i < kAcceptsPerTurn && Active(); ++i) {
    if (!AcceptOne()) return;
  }
}

bool TServerSocket::AcceptOne() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // Kept now, since the calls in TurnAwayOne() overwrite errno.
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
      return false;
    }
    // The connection stays pending and would be reported again at once: turn it away, or
    // else pause accepting for a moment, and report once, not per attempt.
    if (!((error == EMFILE || error == ENFILE) && TurnAwayOne())) {
      acceptable_->WantRead(false);
      acceptPause_.Start(TReactor::Clock::now() + kAcceptPause);
    }
    if (!std::exchange(acceptFailing_, true))
      ReportError(ESocketError::ApiFailure(error, "accept"));
    return false;
  }
  acceptFailing_ = false;
  const TArrivalPacing::Address address = ntohl(peer.sin_addr.s_addr);
  // The number is used up only if the newcomer waits: with lastWaiter_ at 7, 8 is offered again
  // and again until a connection is held under it.
  const TArrivalPacing::Waiter waiter = lastWaiter_ + 1;
  switch (arrivals_.Arrive(address, waiter, TReactor::Clock::now())) {
    case TArrivalPacing::EArrival::Admitted:
      Admit(fd);
      break;
    case TArrivalPacing::EArrival::Waits:
      lastWaiter_ = waiter;
      WaitForTurn(fd, address, waiter);
      break;
    case TArrivalPacing::EArrival::TurnedAway:
      ::close(fd);
      break;
  }
  return true;
}

void TServerSocket::Admit(int fd) {
  // Listed before naming starts, because SocketConnected() ignores a socket it cannot find in
  // naming_.
  naming_.emplace_back(
      new TCustomWinSocket(fd, false, options_, options_.acceptedReads, sends_, this));
  naming_.back()->StartNaming();
}

void TServerSocket::WaitForTurn(int fd, TArrivalPacing::Address address,
                                TArrivalPacing::Waiter waiter) {
  auto watch =
      std::make_unique<TWatch>(fd, [this, waiter](std::uint32_t) { OnWaitingHangUp(waiter); });
  // Only a hang-up is watched for; whatever the peer sends stays unread in the kernel until it is
  // admitted.
  watch->WantHangUp(true);
  waiting_.emplace(waiter, TWaiting{fd, address, std::move(watch)});
  ArmTurn();
}

void TServerSocket::OnWaitingHangUp(TArrivalPacing::Waiter waiter) {
  const auto it = waiting_.find(waiter);
  if (it == waiting_.end()) return;
  // Gone before its turn: closed without a word, nothing of it was ever read or told.
  it->second.watch.reset();
  ::close(it->second.fd);
  arrivals_.Withdraw(it->second.address, waiter);
  waiting_.erase(it);
  ArmTurn();
}

void TServerSocket::OnTurn() {
  for (const TArrivalPacing::Waiter waiter : arrivals_.Due(TReactor::Clock::now())) {
    const auto it = waiting_.find(waiter);
    if (it == waiting_.end()) continue;
    const int fd = it->second.fd;
    // Drops the waiting watch before a socket is made on the same descriptor; erasing does not
    // close it.
    waiting_.erase(it);
    Admit(fd);
  }
  ArmTurn();
}

// One deadline serves all waiters, so it is set again after each change that can move the next
// turn.
void TServerSocket::ArmTurn() {
  if (const auto turn = arrivals_.NextTurn(TReactor::Clock::now())) {
    nextTurn_.Start(*turn);
  } else {
    nextTurn_.Stop();
  }
}

// Closing the spare frees one descriptor, with which a pending connection can be accepted and
// closed at once. If the spare cannot be reopened it is -1, and the next shortage pauses accepting
// instead.
bool TServerSocket::TurnAwayOne() {
  if (spareFd_ < 0) return false;
  ::close(spareFd_);
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

void TServerSocket::ReportError(const std::exception& error) {
  if (OnError) OnError(error);
}

void TServerSocket::SocketConnected(TCustomWinSocket* socket) {
  auto named = std::find_if(naming_.begin(), naming_.end(),
                            [socket](const auto& held) { return held.get() == socket; });
  if (named == naming_.end()) return;
  connections_.push_back(std::move(*named));
  naming_.erase(named);
  socket->Subscribe(fanOut_);
  // An exception from the handler costs only this connection, which is ended and the error
  // reported.
  try {
    if (OnClientConnect) OnClientConnect(socket);
  } catch (const std::exception& error) {
    socket->End(false);
    ReportError(error);
  }
}

void TServerSocket::SocketRead(TCustomWinSocket* socket) {
  if (OnClientRead) OnClientRead(socket);
}

void TServerSocket::SocketDisconnect(TCustomWinSocket* socket) {
  if (OnClientDisconnect) OnClientDisconnect(socket);
}

void TServerSocket::SocketFailed(TCustomWinSocket*, const std::exception& error) {
  ReportError(error);
}

void TServerSocket::SocketEnded(TCustomWinSocket* socket) {
  if (Active()) {
    const auto now = TReactor::Clock::now();
    arrivals_.Departed(socket->peerIp_, now - socket->madeAt_, now);
    ArmTurn();  // a departure that came soon may have put a waiter's turn off
  }
  // Three sockets ending before the frames are done post one release, which removes all three.
  if (std::exchange(releasePosted_, true)) return;
  TReactor::Instance().AfterFrames(this, [this] { ReleaseEnded(); });
}

void TServerSocket::ReleaseEnded() {
  releasePosted_ = false;
  auto ended = [](const auto& socket) { return socket->state_ == TCustomWinSocket::State::Closed; };
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(), ended),
                     connections_.end());
  // A socket can end before it was ever connected, so naming_ is swept too.
  naming_.erase(std::remove_if(naming_.begin(), naming_.end(), ended), naming_.end());
}
