/*
 * Holds two relays, each of which occupies its process until the driver closes the control
 * channel. RunOurs puts the program's host side into a Qt event loop. RunFloor drives FloorRelay,
 * a single thread around epoll where Handle sends each event to the listener, the control channel,
 * the timer or a connection. There, texts go out through Broadcast, Send and Flush, and what the
 * kernel refuses waits in the connection's buffer. Both open the listening port before they write
 * "ready", so the driver can connect as soon as it reads that.
 */
#include "HostProcess.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "ControlChannel.h"
#include "ESocketError.h"
#include "HostPort.h"
#include "HostSide.h"
#include "Listener.h"
#include "NameList.h"

namespace {

// The host side's port, without widgets: the log is kept as
// the real log keeps it (the lines' bytes), so that memory grows as it would.
class HeadlessWindow : public IHostPort {
 public:
  void ShowError(const char* text) override { std::fprintf(stderr, "host error: %s\n", text); }
  void AddLogLine(const TLogLine& line) override { log_.append(line.Bytes()); }
  void SetStatus(TStatus) override {}
  void SetConnectionCount(int count) override { connections_ = count; }
  void Beep() override {}
  void ShowFailure(const char* message) override {
    std::fprintf(stderr, "host failure: %s\n", message);
  }
  void NameAdded(int, const QByteArray&) override {}
  void NameRemoved(int) override {}
  void NamesCleared() override {}

 private:
  QList<QByteArray> log_;
  int connections_ = 0;
};

}  // namespace

namespace BenchHost {

int RunOurs(std::uint16_t port, int controlFd, const TSocketOptions& options) {
  // QCoreApplication keeps references to these, so they must live as long as it does.
  int argc = 1;
  char name[] = "relay_bench-host";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  HeadlessWindow window;
  TNameList names;
  THostSide host(window, names, port, options);
  host.OpenServer();
  // Without a listening socket the process ends with 1 and "ready" is never written.
  if (!host.ServerSock().Active()) return 1;

  BenchControl::QtChannel control(app, controlFd);
  control.Ready();
  return app.exec();
}

using BenchControl::ReadCommands;
using BenchControl::WriteAll;

namespace {

struct FloorConnection {
  int fd = -1;
  std::string name;
  bool named = false;
  std::string out;  // bytes the kernel did not take yet
  // Mirrors whether EPOLLOUT is registered for the descriptor, so that Flush calls epoll_ctl only
  // on a change.
  bool wantsWrite = false;
};

// `connections_` and `order_` hold the same descriptors at all times: Accept adds to both and Drop
// removes from both.
class FloorRelay {
 public:
  FloorRelay(int listenFd, int controlFd) : listenFd_(listenFd), controlFd_(controlFd) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    Watch(listenFd_, EPOLLIN);
    Watch(controlFd_, EPOLLIN);
    Watch(timer_, EPOLLIN);
  }

  int Run() {
    WriteAll(controlFd_, "ready\n");
    epoll_event events[256];
    while (!quit_) {
      int n = ::epoll_wait(epoll_, events, 256, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      for (int i = 0; i < n; ++i) Handle(events[i]);
    }
    return 0;
  }

 private:
  // Registered level-triggered: whatever a handler leaves unread is reported again, so Read can do
  // with one recv per event.
  void Watch(int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  void Handle(const epoll_event& event) {
    const int fd = event.data.fd;
    if (fd == listenFd_) return Accept();
    if (fd == controlFd_) return Control();
    if (fd == timer_) return Tick();
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    FloorConnection& connection = found->second;
    if (event.events & EPOLLOUT) Flush(connection);
    // Read comes last because it may drop the connection, after which the reference is no longer
    // valid.
    if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(connection);
  }

  // A single shot of 1 ms, as the interval stays zero. Tick arms the next one only after
  // recording, so ticks do not pile up while the loop is busy.
  void ArmTick() {
    itimerspec period{};
    period.it_value.tv_nsec = 1000000;
    ::timerfd_settime(timer_, 0, &period, nullptr);
  }

  void Tick() {
    // The read clears the expiration; otherwise epoll would report the timer again at once.
    uint64_t expirations;
    (void)!::read(timer_, &expirations, sizeof expirations);
    probe_.Tick();
    if (probe_.Running()) ArmTick();
  }

  void Control() {
    bool closed = false;
    for (const std::string& command : ReadCommands(controlFd_, pending_, closed)) {
      if (command == "heap") {
        WriteAll(controlFd_, BenchControl::HeapReport());
      } else if (command == "still on") {
        probe_.Start();
        ArmTick();
      } else if (command == "still off") {
        probe_.Stop();
        WriteAll(controlFd_, probe_.Report());
      }
    }
    // Complete commands that came with the closing are still answered first.
    if (closed) quit_ = true;
  }

  void Accept() {
    while (true) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      order_.push_back(fd);
      FloorConnection& connection = connections_[fd];
      connection.fd = fd;
      Watch(fd, EPOLLIN);
      // Gives the newcomer the names already present, in order of acceptance. It is in the list
      // itself, but has no name yet and is passed over.
      for (int other : order_) {
        const FloorConnection& listed = connections_[other];
        if (listed.named) Send(connection, "Enter:" + listed.name);
      }
    }
  }

  // Takes the bytes of one recv as one text and splits it at the first colon, so "Message:a:b" has
  // the payload "a:b". A name goes to everyone, its sender included; a message goes to all but its
  // sender, and only from a connection with a non-empty name. From alice, "Message:hi" goes out as
  // "Message:<alice> hi".
  void Read(FloorConnection& connection) {
    char buffer[65536];
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero means the peer has closed; other errors end the connection too.
    if (n <= 0) return Drop(connection.fd);
    const std::string text(buffer, size_t(n));
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    const std::string kind = text.substr(0, colon);
    const std::string payload = text.substr(colon + 1);
    if (kind == "Enter") {
      connection.name = payload;
      connection.named = true;
      Broadcast(-1, "Enter:" + payload);
    } else if (kind == "Message" && connection.named && !connection.name.empty()) {
      Broadcast(connection.fd, "Message:<" + connection.name + "> " + payload);
    }
  }

  void Drop(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    const bool named = found->second.named && !found->second.name.empty();
    // Copied, because erasing the connection destroys the original before the "Exit" text is
    // built.
    const std::string name = found->second.name;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections_.erase(found);
    // Removed before the broadcast, so that "Exit" is not sent to the closed descriptor.
    order_.erase(std::find(order_.begin(), order_.end(), fd));
    if (named) Broadcast(-1, "Exit:" + name);
  }

  // Reaches connections without a name too; a skip of -1 matches no descriptor. Sending never
  // drops a connection, so the list stays unchanged during the loop.
  void Broadcast(int skip, const std::string& text) {
    for (size_t i = 0; i < order_.size(); ++i) {
      if (order_[i] == skip) continue;
      Send(connections_[order_[i]], text);
    }
  }

  void Send(FloorConnection& connection, const std::string& text) {
    // Appended behind any bytes still waiting, which keeps the texts in order.
    connection.out += text;
    Flush(connection);
  }

  void Flush(FloorConnection& connection) {
    while (!connection.out.empty()) {
      ssize_t n = ::send(connection.fd, connection.out.data(), connection.out.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // The rest stays buffered. A full socket continues on EPOLLOUT, and a broken one is dropped
      // by Read when epoll reports it.
      if (n < 0) break;
      connection.out.erase(0, size_t(n));
    }
    const bool wants = !connection.out.empty();
    // EPOLLOUT is watched only while bytes wait; left on, it would wake the loop constantly for
    // every writable socket.
    if (wants != connection.wantsWrite) {
      connection.wantsWrite = wants;
      epoll_event event{};
      event.events = EPOLLIN | (wants ? EPOLLOUT : 0u);
      event.data.fd = connection.fd;
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
    }
  }

  int listenFd_;
  int controlFd_;
  int epoll_ = -1;
  int timer_ = -1;
  bool quit_ = false;
  // The start of a command whose line end has not come yet, kept between reads.
  std::string pending_;
  BenchControl::LatenessProbe probe_;
  std::unordered_map<int, FloorConnection> connections_;
  std::vector<int> order_;  // connections in the order of acceptance
};

}  // namespace

int RunFloor(std::uint16_t port, int controlFd) {
  int fd;
  try {
    fd = OpenListeningSocket(port);  // as the program's host listens
  } catch (const ESocketError& error) {
    std::fprintf(stderr, "floor: %s\n", error.what());
    return 1;
  }
  FloorRelay relay(fd, controlFd);
  return relay.Run();
}

}  // namespace BenchHost
