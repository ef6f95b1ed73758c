/*
 * Sets up a chat host for a test and plays its members over plain TCP sockets. Join connects a
 * socket and waits for the host to count it; Announce builds on Join to check the roster and the
 * arrival message, and Gather repeats Announce for a whole group. Each step reads exactly what the
 * host should have sent, so the sockets hold no leftovers that would upset a later comparison. A
 * mismatch throws through Expect.
 */
#include "Hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "LogTexts.h"
#include "Wait.h"

namespace {
void Expect(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error("Hub: " + what);
}
}  // namespace

// The order of the members in the class matters here: window and port are initialized before
// ownHost_, whose initializer uses both, and the references names and host are bound last, once
// the objects they refer to exist.
Hub::Hub(const TSocketOptions& options)
    : ownNames_(std::make_unique<TNameList>()),
      ownHost_([&] {
        // A port found free may be taken again before the host listens on it: another.
        std::unique_ptr<THostSide> side;
        for (int attempt = 0; attempt < 20; ++attempt) {
          window.statuses.clear();  // of an attempt that failed
          window.errors.clear();
          port = FreePort();
          side = std::make_unique<THostSide>(window, *ownNames_, port, options);
          side->OpenServer();
          if (window.LastStatus() == TStatus::Listening) break;
        }
        Expect(window.LastStatus() == TStatus::Listening, "the host does not listen");
        return side;
      }()),
      names(*ownNames_),
      host(*ownHost_) {}

// ownHost_ stays null in this form, which is how the log counters know that window records nothing
// of this host.
Hub::Hub(THostSide& host, TNameList& names, quint16 port) : port(port), names(names), host(host) {}

RawPeer Hub::Join(const std::function<void(int fd)>& prepare, const char* fromAddress,
                  const char* toAddress) {
  // Connections still connected: ended ones may leave the list meanwhile.
  const int before = host.ServerSock().OpenConnections();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Runs before bind and connect, so that socket options which must be in place before the
  // handshake, such as a small receive buffer, take effect.
  if (prepare) prepare(fd);
  if (fromAddress != nullptr) {
    sockaddr_in local{};
    // The port of local stays 0, so the kernel picks a free one and many members can share an
    // address.
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      throw std::runtime_error("Hub: cannot bind the member's address");
    }
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (toAddress != nullptr) ::inet_pton(AF_INET, toAddress, &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    // A signal (a fuzzer's timer) may interrupt the call; the connection goes on.
    int error = errno;
    if (error == EINTR) {
      // An interrupted connect() carries on in the background. The socket becomes writable when it
      // is decided, and SO_ERROR then holds the result, with 0 for success.
      pollfd done{fd, POLLOUT, 0};
      while (::poll(&done, 1, 5000) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
      ::close(fd);
      throw std::runtime_error("Hub: connect failed");
    }
  }
  RawPeer peer(fd);
  // connect() succeeds as soon as the kernel has queued the connection, which can be before the
  // host accepts it. Without this wait a test could act on a member the host does not know yet.
  Expect(WaitUntil([&] { return host.ServerSock().OpenConnections() > before; }),
         "the host did not accept a member");
  return peer;
}

RawPeer Hub::Announce(const QByteArray& name, std::initializer_list<RawPeer*> others,
                      const std::function<void(int fd)>& prepare, const char* fromAddress) {
  // Taken before joining, so the newcomer is not in it. Messages have no separator: with A and B
  // present the roster is "Enter:AEnter:B", and it is read by its exact length.
  QByteArray roster;
  for (const QByteArray& listed : Names()) roster += "Enter:" + listed;
  RawPeer peer = Join(prepare, fromAddress);
  Expect(peer.ReadExactly(roster.size()) == roster,
         "the newcomer's roster was not " + roster.left(200).toStdString());
  const QByteArray echo = "Enter:" + name;
  peer.Send(echo);
  Expect(peer.ReadExactly(echo.size()) == echo, "the newcomer did not hear its own arrival");
  // A member left out of others keeps the announcement unread in its socket, and its next read
  // will begin with it.
  for (RawPeer* other : others) {
    Expect(other->ReadExactly(echo.size()) == echo, "a member did not hear of an arrival");
  }
  return peer;
}

std::vector<RawPeer> Hub::Gather(std::initializer_list<QByteArray> members) {
  std::vector<RawPeer> peers;
  peers.reserve(members.size());
  for (const QByteArray& name : members) {
    RawPeer peer = Announce(name);
    for (RawPeer& earlier : peers) {
      // ReadOnce makes this stricter than the check in Announce: the announcement must arrive
      // alone in one read. For A, B and C, A reads "Enter:B" before C joins, so the two arrivals
      // cannot merge.
      Expect(earlier.ReadOnce() == "Enter:" + name, "a member did not hear of an arrival");
    }
    peers.push_back(std::move(peer));
  }
  return peers;
}

int Hub::LogCount(const QByteArray& line) const {
  Expect(ownHost_ != nullptr, "the log is the window's, not this hub's");
  return int(window.log.count(line));
}

int Hub::LogCountStartingWith(const QByteArray& prefix) const {
  Expect(ownHost_ != nullptr, "the log is the window's, not this hub's");
  int count = 0;
  for (const QByteArray& line : window.log) count += line.startsWith(prefix) ? 1 : 0;
  return count;
}

QList<QByteArray> Hub::Names() const {
  QList<QByteArray> captions;
  for (int i = 0; i < names.Count(); ++i) captions.append(names.Caption(i));
  return captions;
}

QByteArray LeftLine(const QByteArray& name) {
  return LogTexts::Left(name).Bytes();
}

int CountOf(const QByteArray& haystack, const QByteArray& needle) {
  int count = 0;
  // The search resumes behind each match: "aa" is found in "aaaa" at 0 and 2, which counts 2, not
  // 3.
  for (qsizetype at = haystack.indexOf(needle); at >= 0;
       at = haystack.indexOf(needle, at + needle.size()))
    ++count;
  return count;
}
