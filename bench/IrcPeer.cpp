/*
 * Runs an IRC client whose reading thread timestamps numbered lines while the driver's thread
 * sends and waits. The two share atomics for arrivals and flags, and a mutex guards the set of
 * joined nicks; the waiting methods poll that state until a deadline on the Swarm::NowNs clock.
 * Connect comes first and is called once per object, since it creates the socket and the thread
 * that the rest relies on. Both threads may send, so writing has a lock of its own.
 */
#include "IrcPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "IrcWords.h"
#include "Swarm.h"

IrcPeer::IrcPeer(int lineCapacity)
    : lineCapacity_(lineCapacity),
      arrivals_(std::make_unique<std::atomic<std::int64_t>[]>(size_t(lineCapacity))) {
  // Zero means "not arrived"; WaitLine and Take both test for it.
  for (int i = 0; i < lineCapacity; ++i) arrivals_[size_t(i)] = 0;
}

IrcPeer::~IrcPeer() {
  // The reader wakes from poll at least every 20 ms and then sees the flag. The descriptor is
  // closed after the join, so the thread never polls a closed or reused number.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool IrcPeer::Connect(std::uint16_t port, const std::string& nick, const std::string& channel,
                      std::string& error) {
  nick_ = nick;
  channel_ = channel;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    error = nick + " connect: " + std::strerror(errno);
    return false;
  }
  // Started once `fd_` and `channel_` are set, because the reader uses them without a lock.
  reader_ = std::thread([this] { ReadLoop(); });
  Write("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN " + channel + "\r\n");
  return true;
}

bool IrcPeer::WaitJoined(std::int64_t deadlineNs, std::string& error) const {
  // Tested before `closed_`, so a client that joined and was then disconnected still counts as
  // joined.
  while (!named_) {
    if (closed_ || Swarm::NowNs() > deadlineNs) {
      error =
          nick_ + (closed_ ? ": the server ended the connection before " : ": not in ") + channel_;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::int64_t IrcPeer::Say(int id) {
  const std::string text = "PRIVMSG " + channel_ + " :L" + std::to_string(id) + "\r\n";
  // Taken before Write, so time spent waiting for the lock or in a blocking send counts towards
  // the line's delay.
  const std::int64_t now = Swarm::NowNs();
  Write(text);
  return now;
}

std::int64_t IrcPeer::Arrival(int id) const {
  // The index is not checked: `id` must lie between 0 and the capacity minus 1.
  return arrivals_[size_t(id)];
}

bool IrcPeer::WaitLine(int id, std::int64_t deadlineNs) const {
  while (arrivals_[size_t(id)] == 0) {
    if (Swarm::NowNs() > deadlineNs) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool IrcPeer::WaitJoin(const std::string& nick, std::int64_t deadlineNs) const {
  while (true) {
    {
      // Held only for the lookup and released before the sleep, so that Take can insert meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      if (joined_.count(nick) != 0) return true;
    }
    if (Swarm::NowNs() > deadlineNs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void IrcPeer::Write(const std::string& text) {
  // Held for the whole text, as send may take it in pieces and a PONG must not land inside another
  // line.
  std::lock_guard<std::mutex> lock(writing_);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void IrcPeer::ReadLoop() {
  char buffer[65536];
  while (!stop_ && !closed_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // One reading of the clock, made before parsing, serves all lines completed by this recv, so
    // parsing time does not add to their delay.
    const std::int64_t now = Swarm::NowNs();
    if (n <= 0) {
      closed_ = true;
      return;
    }
    partial_.append(buffer, size_t(n));
    size_t begin = 0, end;
    // From "A\r\nB\r\nC" this takes A and B; C stays in `partial_` until its line end comes.
    while ((end = partial_.find("\r\n", begin)) != std::string::npos) {
      Take(partial_.substr(begin, end - begin), now);
      begin = end + 2;
    }
    partial_.erase(0, begin);
  }
}

void IrcPeer::Take(const std::string& text, std::int64_t now) {
  const IrcWords words = IrcWords::Of(text);
  const std::string_view command = words.command, rest = words.rest;
  if (command.empty()) return;
  if (command == "PING") {
    Write("PONG " + std::string(rest) + "\r\n");
  } else if (command == "366") {
    named_ = true;
  } else if (command == "JOIN") {
    std::lock_guard<std::mutex> lock(mutex_);
    joined_.insert(std::string(words.Nick()));
  } else if (command == "PRIVMSG" && rest.substr(0, rest.find(' ')) == channel_) {
    const size_t colon = rest.find(" :");
    if (colon == std::string_view::npos) return;
    std::string_view said = rest.substr(colon + 2);
    // A bridge puts the speaker in front: "<ann> L12" is cut to "L12", which gives id 12.
    if (!said.empty() && said[0] == '<') {
      const size_t close = said.find("> ");
      if (close == std::string_view::npos) return;
      said.remove_prefix(close + 2);
    }
    if (said.size() < 2 || said[0] != 'L') return;
    const int id = std::atoi(std::string(said.substr(1)).c_str());
    // The first arrival stands and a repeat is ignored. Testing and then storing needs no lock,
    // because after construction only the reading thread writes here.
    if (id >= 0 && id < lineCapacity_ && arrivals_[size_t(id)] == 0) arrivals_[size_t(id)] = now;
  }
}
