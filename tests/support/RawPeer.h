#pragma once

#include <QByteArray>
#include <QList>
#include <chrono>
#include <optional>
#include <vector>

// A plain socket on 127.0.0.1 for talking to the program with exact bytes. Reads wait
// on the socket with a deadline while the Qt event loop keeps running.
class RawPeer {
 public:
  RawPeer() = default;
  RawPeer(RawPeer&& other) noexcept;
  RawPeer& operator=(RawPeer&& other) noexcept;
  ~RawPeer();

  // Connects to 127.0.0.1:port (blocking; the host accepts from its event loop), from
  // fromAddress (another 127.x.y.z, say) when given.
  static RawPeer Connect(quint16 port, const char* fromAddress = nullptr);
  // Adopts a descriptor (for example one accepted by a RawListener).
  explicit RawPeer(int fd);

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  void Send(const QByteArray& bytes);
  // One read: whatever is there once something has arrived; nullopt on timeout.
  std::optional<QByteArray> ReadOnce(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Reads until exactly `count` bytes are in (or the deadline); returns what came.
  QByteArray ReadExactly(qsizetype count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // True when the peer closed (EOF or reset) within the deadline, any data before it
  // being discarded into `rest` when given.
  bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5),
                  QByteArray* rest = nullptr);
  // Nothing arrives within the time (the event loop keeps running).
  bool Silent(std::chrono::milliseconds duration);

  // Closes with a reset (SO_LINGER 0) instead of an orderly close.
  void Reset();
  void Close();

 private:
  int fd_ = -1;
};

// Reads from all the peers at once until each has had its count of reads (one message each
// where the host spaces its messages to one member), or the deadline passes.
std::vector<QList<QByteArray>> ReadEach(
    const std::vector<RawPeer*>& peers, const std::vector<int>& counts,
    std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A plain listening socket on 127.0.0.1 (a host of plain sockets for member tests).
class RawListener {
 public:
  RawListener();  // on a free port
  explicit RawListener(quint16 port);
  ~RawListener();
  quint16 Port() const { return port_; }
  // Waits for one connection while the event loop runs.
  std::optional<RawPeer> Accept(std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

// A TCP port on 127.0.0.1 that is free at the moment of the call, outside the range that
// the system takes ports for outgoing connections from.
quint16 FreePort();

// The address of machine k (from 0) of a test's network n (1 to 255) inside 127.0.0.0/8,
// for members that come from many machines, as a real group does: 127.n.x.y.
QByteArray MachineAddress(int n, int k);

// The descriptor in this process that holds the other end of peer's connection (the
// program's socket for it), or -1. For watching that socket's kernel state in tests.
int OtherEndFd(const RawPeer& peer);

// Waits until the kernel reports one of events (poll flags) on fd, WITHOUT running the
// event loop, so that the program has not yet reacted; false after the deadline.
bool KernelReports(int fd, short events,
                   std::chrono::milliseconds deadline = std::chrono::seconds(5));
