/*
 * Gives tests plain IPv4 sockets on loopback whose waits keep the Qt event loop turning, so that a
 * server living in the same thread can accept, read and answer meanwhile. Waiting reads and
 * accepts go through PollWithEvents, which alternates a short poll with event processing until the
 * descriptor is ready or the caller's timer has run out. Connecting, sending and KernelReports
 * call the kernel directly and do not turn the loop. Peers and listeners own their descriptors,
 * with -1 standing for none.
 */
#include "RawPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace {
sockaddr_in Loopback(quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Polls fd for events in short slices so that the event loop keeps running.
bool PollWithEvents(int fd, short events, QElapsedTimer& timer,
                    std::chrono::milliseconds deadline) {
  // The caller starts the timer, so several waits can share one deadline. The poll comes first, so
  // even a zero deadline checks once. A hangup or error also returns true, and the following recv
  // tells which it was.
  while (true) {
    pollfd p{fd, events, 0};
    if (::poll(&p, 1, 1) > 0) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    // processEvents alone can leave objects given to deleteLater waiting for an outer loop, so
    // they are deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (timer.elapsed() > deadline.count()) return false;
  }
}
}  // namespace

// Takes ownership of fd. Without TCP_NODELAY a small Send could be held back until earlier bytes
// are acknowledged.
RawPeer::RawPeer(int fd) : fd_(fd) {
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawPeer::RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawPeer& RawPeer::operator=(RawPeer&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawPeer::~RawPeer() {
  Close();
}

RawPeer RawPeer::Connect(quint16 port, const char* fromAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fromAddress != nullptr) {
    // Port 0 lets the kernel choose the source port; only the address is fixed.
    sockaddr_in local = Loopback(0);
    ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      ::close(fd);
      throw std::runtime_error("RawPeer: bind failed");
    }
  }
  sockaddr_in address = Loopback(port);
  // The kernel completes the handshake from the listen backlog, so this can return before the
  // listening side has called accept.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    throw std::runtime_error("RawPeer: connect failed");
  }
  return RawPeer(fd);
}

void RawPeer::Send(const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, which throws below, instead
    // of a SIGPIPE that would end the test program. A partial send continues from `sent`.
    ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("RawPeer: send failed");
    }
    sent += n;
  }
}

std::optional<QByteArray> RawPeer::ReadOnce(std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  if (!PollWithEvents(fd_, POLLIN, timer, deadline)) return std::nullopt;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  ssize_t n = ::recv(fd_, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
  // Timeout, close and error all give nullopt; WaitClosed tells a close from silence.
  if (n <= 0) return std::nullopt;
  buffer.truncate(n);
  return buffer;
}

QByteArray RawPeer::ReadExactly(qsizetype count, std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  QByteArray all;
  while (all.size() < count) {
    if (!PollWithEvents(fd_, POLLIN, timer, deadline)) break;
    // Asks only for what is missing, so later bytes stay in the kernel for the next read: with
    // count 10 and 4 already here, at most 6 are taken. A close or the deadline gives a short
    // result.
    QByteArray buffer(count - all.size(), Qt::Uninitialized);
    ssize_t n = ::recv(fd_, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
    if (n <= 0) break;
    all += buffer.left(n);
  }
  return all;
}

bool RawPeer::WaitClosed(std::chrono::milliseconds deadline, QByteArray* rest) {
  QElapsedTimer timer;
  timer.start();
  while (PollWithEvents(fd_, POLLIN, timer, deadline)) {
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero is an orderly close, and an error such as a reset counts as closed too; EAGAIN and
    // EINTR only go round again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n > 0 && rest != nullptr) rest->append(buffer, n);
  }
  return false;
}

bool RawPeer::Silent(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  // A close makes the socket readable as well, so it counts as breaking the silence.
  return !PollWithEvents(fd_, POLLIN, timer, duration);
}

void RawPeer::Reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close send a reset and drop unsent data, so it must be set
  // before Close.
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Close();
}

void RawPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawListener::RawListener() : RawListener(0) {}

RawListener::RawListener(quint16 port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(fd_, 64) < 0) {
    ::close(fd_);
    // No destructor runs after this constructor throws, hence the close by hand.
    throw std::runtime_error("RawListener: cannot listen");
  }
  // Reads back the port, which the kernel chose if 0 was asked for.
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<RawPeer> RawListener::Accept(std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  if (!PollWithEvents(fd_, POLLIN, timer, deadline)) return std::nullopt;
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return RawPeer(fd);
}

quint16 FreePort() {
  // Below the system's range of ephemeral ports, so that no connection that a test running
  // beside this one makes can take the port before the caller listens on it.
  int lowestEphemeral = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
    range >> lowestEphemeral;
  }
  const int lowest = 10000;
  if (lowestEphemeral - lowest > 1000) {
    static std::mt19937 random(std::random_device{}() ^ std::uint32_t(::getpid()));
    std::uniform_int_distribution<int> pick(lowest, lowestEphemeral - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        // The probe stops listening on return, so the port is merely free at that moment and the
        // caller should listen on it soon.
        RawListener probe(quint16(pick(random)));
        return probe.Port();
      } catch (const std::runtime_error&) {
        // taken: another
      }
    }
  }
  RawListener probe;
  return probe.Port();
}

// The last part stays within 1 to 254: n = 5, k = 300 gives 127.5.1.47. Distinct k from 0 to 65023
// give distinct addresses.
QByteArray MachineAddress(int n, int k) {
  return "127." + QByteArray::number(n) + "." + QByteArray::number(k / 254) + "." +
         QByteArray::number(k % 254 + 1);
}

int OtherEndFd(const RawPeer& peer) {
  sockaddr_in mine{};
  sockaddr_in theirs{};
  socklen_t length = sizeof mine;
  if (::getsockname(peer.Fd(), reinterpret_cast<sockaddr*>(&mine), &length) < 0) return -1;
  length = sizeof theirs;
  if (::getpeername(peer.Fd(), reinterpret_cast<sockaddr*>(&theirs), &length) < 0) return -1;
  // The other end is the descriptor whose local and remote addresses mirror the peer's. It is
  // found only once this process has accepted the connection; descriptors that are not connected
  // sockets fail a lookup and are skipped.
  for (int fd = 0; fd < 4096; ++fd) {
    if (fd == peer.Fd()) continue;
    sockaddr_in local{};
    sockaddr_in remote{};
    length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) continue;
    length = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) < 0) continue;
    if (local.sin_port == theirs.sin_port && local.sin_addr.s_addr == theirs.sin_addr.s_addr &&
        remote.sin_port == mine.sin_port && remote.sin_addr.s_addr == mine.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

bool KernelReports(int fd, short events, std::chrono::milliseconds deadline) {
  pollfd p{fd, events, 0};
  // poll can report errors and hangups unasked, so the requested events are checked separately.
  return ::poll(&p, 1, int(deadline.count())) > 0 && (p.revents & events) != 0;
}

std::vector<QList<QByteArray>> ReadEach(const std::vector<RawPeer*>& peers,
                                        const std::vector<int>& counts,
                                        std::chrono::milliseconds deadline) {
  std::vector<QList<QByteArray>> reads(peers.size());
  QElapsedTimer timer;
  timer.start();
  for (bool done = false; !done && timer.elapsed() < deadline.count();) {
    done = true;
    for (size_t i = 0; i < peers.size(); ++i) {
      // Counts are numbers of successful reads, not bytes or messages, as TCP may merge or split
      // what was sent. `counts` needs an entry for each peer.
      if (reads[i].size() >= counts[i]) continue;
      done = false;
      if (auto bytes = peers[i]->ReadOnce(std::chrono::milliseconds(1))) reads[i].append(*bytes);
    }
  }
  return reads;
}
