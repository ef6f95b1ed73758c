#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as events of the Qt event loop, through a signalfd: the
// handler runs from the loop, never inside a signal handler.
class TSignalWatch {
 public:
  // Blocks the three signals in the calling thread; threads made later inherit it, so
  // that none of them takes the signals instead. Call first thing in main.
  static void BlockSignals();

  // onSignal runs from the event loop with the signal's number, once per signal that
  // arrives (also for one that came before the loop ran). Throws std::runtime_error
  // when no signalfd can be made.
  explicit TSignalWatch(std::function<void(int signal)> onSignal);
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

 private:
  void Read();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(int signal)> onSignal_;
};
