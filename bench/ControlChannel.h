#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCoreApplication;
class QSocketNotifier;
class QTimer;

// What a host process of the benchmark shares with the driver: one line per command on a
// descriptor, "ready" once it listens, and the 1 ms lateness probe of its event loop.
namespace BenchControl {

// How late a 1 ms tick comes, tick after tick, while it is switched on.
class LatenessProbe {
 public:
  void Start();
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  // Records how late this tick is against the previous one plus 1 ms.
  void Tick();
  // "still <samples> <p99 us> <max us>\n"
  std::string Report() const;

 private:
  bool running_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::vector<long long> samples_;
};

// "heap <bytes in use> <bytes free but kept>\n" of the allocator.
std::string HeapReport();

// Writes all of `text`, retrying after interruptions; gives up silently when the driver
// has gone.
void WriteAll(int fd, const std::string& text);

// Reads once what the driver sent; returns the complete lines and keeps a partial one in
// `pending`. `closed` becomes true when the driver has gone.
std::vector<std::string> ReadCommands(int fd, std::string& pending, bool& closed);

// The control channel of a host that runs a Qt event loop: answers "still on",
// "still off" and "heap" itself, with the probe's timer in the same loop as the host, and
// passes every other command to `extra`, whose answer (if any) is written back. Quits the
// application when the driver closes the channel.
class QtChannel {
 public:
  using Extra = std::function<std::optional<std::string>(const std::string& command)>;

  QtChannel(QCoreApplication& app, int fd, Extra extra = {});
  ~QtChannel();
  QtChannel(const QtChannel&) = delete;
  QtChannel& operator=(const QtChannel&) = delete;

  // Tells the driver that the host listens.
  void Ready();

 private:
  void Read();

  QCoreApplication& app_;
  int fd_;
  Extra extra_;
  std::string pending_;
  LatenessProbe probe_;
  std::unique_ptr<QTimer> tick_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace BenchControl
