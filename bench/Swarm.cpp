/*
 * Plays a group of chat members over real TCP connections and records when each line reaches each
 * member. The constructor starts the receiving threads, a connect method then opens and announces
 * the members, and the threads file names and arrival times into each member's record. The
 * caller's thread sends lines and polls those records through atomics, with zero meaning "not
 * yet". Both wire formats, the host's own and IRC, end in the same records. Send and arrival times
 * come from one monotonic clock, so they can be subtracted.
 */
#include "Swarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "IrcWords.h"

// A member belongs to one epoll and so to one receiving thread, which is why knownNames and
// partial need no lock. What the caller's thread reads while lines come in is atomic.
struct Swarm::Member {
  int index = 0;
  int fd = -1;
  int epoll = -1;
  std::string name;
  // Written by the member's reading thread only.
  std::vector<char> knownNames;
  // One slot for each line id below the capacity, holding the time of its first arrival.
  std::unique_ptr<std::atomic<std::int64_t>[]> arrivals;
  std::atomic<int> namesKnown{0};
  // When the last missing name came in.
  std::atomic<std::int64_t> rosterDone{0};
  std::atomic<std::int64_t> firstByte{0};
  std::atomic<long long> messages{0};
  // Counted by TakeOurs alone, so it stays 0 on the IRC wire.
  std::atomic<long long> mergedReads{0};
  std::atomic<bool> closed{false};
  // Set once the host has answered the member's announcement.
  std::atomic<bool> answered{false};
  std::string partial;  // IRC: the start of a line whose end has not come yet
};

namespace {

constexpr std::string_view kChannel = "#bench";

// The index k of a name "m<k>", or -1.
long MemberIndex(std::string_view name) {
  // "m12" gives 12, while "m", "carol" and "m1x" give -1.
  if (name.size() < 2 || name[0] != 'm') return -1;
  long k = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    k = k * 10 + (c - '0');
  }
  return k;
}

}  // namespace

std::int64_t Swarm::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Swarm::Swarm(std::uint16_t port, int members, int lineCapacity, int threads, Wire wire)
    : port_(port), lineCapacity_(lineCapacity), wire_(wire) {
  // Each member is complete before the threads start at the end. It lives behind a pointer, so its
  // address stays good for the epoll events that carry it.
  for (int k = 0; k < members; ++k) {
    auto member = std::make_unique<Member>();
    member->index = k;
    member->name = std::string(1, 'm').append(std::to_string(k));
    member->knownNames.assign(size_t(members), 0);
    member->arrivals = std::make_unique<std::atomic<std::int64_t>[]>(size_t(lineCapacity));
    for (int i = 0; i < lineCapacity; ++i) member->arrivals[size_t(i)] = 0;
    members_.push_back(std::move(member));
  }
  // At least one thread, since the member's index is taken modulo this number. With 3 threads,
  // members 0, 3 and 6 share the first epoll.
  threads = std::max(1, threads);
  for (int t = 0; t < threads; ++t) epolls_.push_back(::epoll_create1(EPOLL_CLOEXEC));
  for (auto& member : members_) member->epoll = epolls_[size_t(member->index % threads)];
  for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { ReceiveLoop(t); });
}

Swarm::~Swarm() {
  // Each thread sees this within its 20 ms wait. They are joined before the descriptors are
  // closed, so no thread reads from a closed one.
  stop_ = true;
  for (auto& thread : threads_) thread.join();
  for (auto& member : members_) {
    if (member->fd >= 0) ::close(member->fd);
  }
  for (int epoll : epolls_) ::close(epoll);
}

bool Swarm::StartConnect(Member& member, std::string& error) {
  // Non-blocking, so that connect returns at once and many connections can be under way together.
  member.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (member.fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  ::setsockopt(member.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Each member from a machine of its own, as a real group is: 127.20.x.y (so that no
  // host takes them for one address coming back again and again).
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl((127u << 24) | (20u << 16) | (unsigned(member.index / 254) << 8) |
                                unsigned(member.index % 254 + 1));
  if (::bind(member.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    error = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(member.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
      errno != EINPROGRESS) {
    error = std::string("connect: ") + std::strerror(errno);
    return false;
  }
  // Watched only once connecting has begun: an unconnected socket reports a hang-up.
  epoll_event event{};
  event.events = EPOLLIN;
  // ReceiveLoop casts this pointer back to the member, so the member must outlive the threads.
  event.data.ptr = &member;
  ::epoll_ctl(member.epoll, EPOLL_CTL_ADD, member.fd, &event);
  return true;
}

// Call this once the socket polls as writable: only then does SO_ERROR hold the outcome of the
// non-blocking connect.
bool Swarm::Announce(Member& member, std::string& error) {
  int status = 0;
  socklen_t length = sizeof status;
  ::getsockopt(member.fd, SOL_SOCKET, SO_ERROR, &status, &length);
  if (status != 0) {
    error = member.name + " connect: " + std::strerror(status);
    return false;
  }
  const std::string enter = wire_ == Wire::Ours ? "Enter:" + member.name
                                                : "NICK " + member.name + "\r\nUSER " +
                                                      member.name + " 0 * :" + member.name +
                                                      "\r\nJOIN " + std::string(kChannel) + "\r\n";
  // A partial send counts as a failure too. Nothing has been sent on this socket before, so the
  // short text should fit its buffer at once. MSG_NOSIGNAL turns a closed peer into an error
  // instead of a SIGPIPE.
  if (::send(member.fd, enter.data(), enter.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      ssize_t(enter.size())) {
    error = member.name + " announce: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The next member starts only after the previous one has been answered, so they enter in index
// order.
bool Swarm::ConnectInTurn(std::string& error) {
  for (auto& member : members_) {
    if (!StartConnect(*member, error)) return false;
    pollfd p{member->fd, POLLOUT, 0};
    if (::poll(&p, 1, 10000) <= 0) {
      error = member->name + ": connect timed out";
      return false;
    }
    if (!Announce(*member, error)) return false;
    // Answered: its roster has begun, or (the first) its own name came back; on IRC
    // the channel's names have come.
    const std::int64_t deadline = NowNs() + 10'000'000'000LL;
    while (!member->answered) {
      if (NowNs() > deadline) {
        error = member->name + ": no answer from the host";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  return true;
}

// Returns when the announcements are sent, not when they are answered; WaitRosters tells when the
// names have come.
bool Swarm::ConnectAllAtOnce(std::string& error) {
  for (auto& member : members_) {
    if (!StartConnect(*member, error)) return false;
  }
  std::vector<Member*> pending;
  for (auto& member : members_) pending.push_back(member.get());
  const std::int64_t deadline = NowNs() + 60'000'000'000LL;
  while (!pending.empty()) {
    std::vector<pollfd> polls;
    for (Member* member : pending) polls.push_back({member->fd, POLLOUT, 0});
    // The short timeout lets the loop come round to check the overall deadline even when no socket
    // is ready.
    if (::poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    std::vector<Member*> still;
    for (size_t i = 0; i < pending.size(); ++i) {
      // Any event counts, errors included, because Announce reads the connection's result itself.
      if (polls[i].revents == 0) {
        still.push_back(pending[i]);
      } else if (!Announce(*pending[i], error)) {
        return false;
      }
    }
    pending.swap(still);
    if (NowNs() > deadline) {
      error = "connections not made within 60 s";
      return false;
    }
  }
  return true;
}

void Swarm::ReceiveLoop(int thread) {
  epoll_event events[256];
  while (!stop_) {
    // Level-triggered: whatever one Read leaves in the socket is reported again in the next round.
    // A failed wait gives -1 and the inner loop does nothing.
    int n = ::epoll_wait(epolls_[size_t(thread)], events, 256, 20);
    for (int i = 0; i < n; ++i) Read(*static_cast<Member*>(events[i].data.ptr));
  }
}

void Swarm::Read(Member& member) {
  char buffer[65536];
  ssize_t n = ::recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Taken before any parsing, so the parsing does not add to the delays. All messages of one read
  // share this time.
  const std::int64_t now = NowNs();
  // Zero is the peer's orderly end, a negative result another error. The socket must leave the
  // epoll, which would otherwise report it without pause; the descriptor stays open until the
  // destructor.
  if (n <= 0) {
    member.closed = true;
    ::epoll_ctl(member.epoll, EPOLL_CTL_DEL, member.fd, nullptr);
    return;
  }
  if (member.firstByte == 0) member.firstByte = now;
  const std::string_view text(buffer, size_t(n));
  if (wire_ == Wire::Ours) {
    TakeOurs(member, text, now);
    member.answered = true;
    return;
  }
  // TCP may cut a line anywhere, so the tail without its "\r\n" waits here for the next read. A
  // line's time is that of the read that brought its end.
  member.partial.append(text);
  size_t begin = 0, end;
  while ((end = member.partial.find("\r\n", begin)) != std::string::npos) {
    TakeIrcLine(member, std::string_view(member.partial).substr(begin, end - begin), now);
    ++member.messages;
    begin = end + 2;
  }
  // The lines were handed on as views into this string, so it is shortened only after the last of
  // them is handled.
  member.partial.erase(0, begin);
}

// Counts each name once and passes over names outside the group, such as another client's nick.
// The roster is complete when all indices have been seen, the member's own among them.
void Swarm::Knows(Member& member, std::string_view name, std::int64_t now) {
  const long who = MemberIndex(name);
  if (who < 0 || size_t(who) >= member.knownNames.size() || member.knownNames[size_t(who)]) return;
  member.knownNames[size_t(who)] = 1;
  if (++member.namesKnown == int(member.knownNames.size())) member.rosterDone = now;
}

void Swarm::TakeOurs(Member& member, std::string_view text, std::int64_t now) {
  // Every text on this wire has exactly one colon, the one after the kind.
  std::vector<size_t> colons;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') colons.push_back(i);
  }
  auto kindBefore = [&](size_t colon) -> std::string_view {
    for (std::string_view kind : {"Message", "Enter", "Exit"}) {
      if (colon >= kind.size() && text.substr(colon - kind.size(), kind.size()) == kind)
        return kind;
    }
    return {};
  };
  for (size_t c = 0; c < colons.size(); ++c) {
    const std::string_view kind = kindBefore(colons[c]);
    size_t end = text.size();
    // A message ends where the next one's kind begins. In "Enter:m0Enter:m1" the colons are at 5
    // and 13, so the first payload ends at 13 - 5 = 8 and is "m0".
    if (c + 1 < colons.size()) end = colons[c + 1] - kindBefore(colons[c + 1]).size();
    const std::string_view payload = text.substr(colons[c] + 1, end - colons[c] - 1);
    if (kind == "Enter") {
      Knows(member, payload, now);
    } else if (kind == "Message") {
      const size_t at = payload.rfind(" L");
      if (at != std::string_view::npos) {
        const int id = std::atoi(std::string(payload.substr(at + 2)).c_str());
        // The range check keeps a stray id out of the array, and a repeated line does not change
        // the first time.
        if (id >= 0 && id < lineCapacity_ && member.arrivals[size_t(id)] == 0)
          member.arrivals[size_t(id)] = now;
      }
    }
  }
  member.messages += (long long)colons.size();
  if (colons.size() > 1) ++member.mergedReads;
}

void Swarm::TakeIrcLine(Member& member, std::string_view line, std::int64_t now) {
  // From a member the prefix is "m<k>!user@host".
  const IrcWords words = IrcWords::Of(line);
  const std::string_view command = words.command, rest = words.rest, sender = words.Nick();
  if (command.empty()) return;
  if (command == "PRIVMSG") {
    // For "#bench :L7" the number starts three characters after the match. Lines without the mark
    // are not timed.
    const size_t at = rest.find(" :L");
    if (at == std::string_view::npos) return;
    const int id = std::atoi(std::string(rest.substr(at + 3)).c_str());
    if (id >= 0 && id < lineCapacity_ && member.arrivals[size_t(id)] == 0)
      member.arrivals[size_t(id)] = now;
  } else if (command == "JOIN") {
    Knows(member, sender, now);
  } else if (command == "353") {
    // "<me> = #bench :name @name +name ..."
    const size_t colon = rest.find(" :");
    if (colon == std::string_view::npos) return;
    std::string_view names = rest.substr(colon + 2);
    while (!names.empty()) {
      const size_t gap = names.find(' ');
      std::string_view name = names.substr(0, gap);
      // A name may carry several status marks: "@+m3" becomes "m3", which MemberIndex can read.
      while (!name.empty() && (name[0] == '@' || name[0] == '+' || name[0] == '%' ||
                               name[0] == '&' || name[0] == '~'))
        name.remove_prefix(1);
      Knows(member, name, now);
      if (gap == std::string_view::npos) break;
      names.remove_prefix(gap + 1);
    }
  } else if (command == "366") {
    // The end of the names list, which follows the 353 lines, so their names are already counted
    // when ConnectInTurn goes on.
    member.answered = true;
  }
}

// The deadline is a point in time on NowNs's clock, shared by all members, so waiting for them in
// turn takes no longer than the slowest needs.
bool Swarm::WaitRosters(std::int64_t deadlineNs) const {
  for (const auto& member : members_) {
    while (member->rosterDone == 0) {
      if (NowNs() > deadlineNs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

std::int64_t Swarm::RosterDoneNs(int member) const {
  return members_[size_t(member)]->rosterDone;
}

int Swarm::NamesKnown(int member) const {
  return members_[size_t(member)]->namesKnown;
}

std::int64_t Swarm::SendLine(int from, int id) {
  const std::string text = wire_ == Wire::Ours ? "Message:L" + std::to_string(id)
                                               : "PRIVMSG " + std::string(kChannel) + " :L" +
                                                     std::to_string(id) + "\r\n";
  // Read before the send, so the time spent in the call is part of the delay. The result of the
  // send is not passed on; a line that did not go out shows only as an arrival that stays 0.
  const std::int64_t now = NowNs();
  (void)!::send(members_[size_t(from)]->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return now;
}

// Check for 0, a line not received, before subtracting a send time. The id must be below the line
// capacity.
std::int64_t Swarm::Arrival(int member, int id) const {
  return members_[size_t(member)]->arrivals[size_t(id)];
}

bool Swarm::WaitLine(int id, int skip, std::int64_t deadlineNs) const {
  for (const auto& member : members_) {
    // Meant for a member that need not get the line, such as its sender; -1 matches no index, so
    // then all members must have it.
    if (member->index == skip) continue;
    while (member->arrivals[size_t(id)] == 0) {
      if (NowNs() > deadlineNs) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

long long Swarm::MergedReads() const {
  long long total = 0;
  for (const auto& member : members_) total += member->mergedReads;
  return total;
}

long long Swarm::Messages() const {
  long long total = 0;
  for (const auto& member : members_) total += member->messages;
  return total;
}

// Arrival times and rosters stay as they are, so lines sent before a reset need ids that are not
// used again after it.
void Swarm::ResetCounters() {
  for (auto& member : members_) {
    member->mergedReads = 0;
    member->messages = 0;
  }
}

int Swarm::Closed() const {
  int total = 0;
  // The mark is not cleared once set, so this number can only grow.
  for (const auto& member : members_) total += member->closed ? 1 : 0;
  return total;
}
