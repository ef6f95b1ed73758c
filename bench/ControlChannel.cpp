/*
 * Serves the host's end of a line-based control channel: bytes from one descriptor are cut into
 * commands, and answers go back on the same descriptor. In the Qt channel a notifier and a 1 ms
 * timer run in the same event loop, so commands and probe ticks share the probe without a lock.
 * The reading, writing and probe code does not depend on Qt, so another kind of loop can use it
 * too.
 */
#include "ControlChannel.h"

#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace BenchControl {

using Clock = std::chrono::steady_clock;

void LatenessProbe::Start() {
  samples_.clear();
  running_ = true;
  last_ = Clock::now();
}

void LatenessProbe::Tick() {
  if (!running_) return;
  const auto now = Clock::now();
  // Measured from the previous tick, so a stall counts once and does not carry over: a gap of 3.4
  // ms gives 2400, and an early tick is stored as 0.
  const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                        now - last_ - std::chrono::milliseconds(1))
                        .count();
  samples_.push_back(std::max<long long>(late, 0));
  last_ = now;
}

std::string LatenessProbe::Report() const {
  std::vector<long long> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  long long p99 = 0;
  long long max = 0;
  if (!sorted.empty()) {
    // Nearest rank, rounded up: 250 samples give (24750 + 99) / 100 = 248, so index 247. A single
    // sample gives rank 1, index 0.
    size_t rank = (sorted.size() * 99 + 99) / 100;
    p99 = sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
    max = sorted.back();
  }
  return "still " + std::to_string(sorted.size()) + " " + std::to_string(p99) + " " +
         std::to_string(max) + "\n";
}

std::string HeapReport() {
  const struct mallinfo2 heap = ::mallinfo2();
  return "heap " + std::to_string(heap.uordblks) + " " + std::to_string(heap.fordblks) + "\n";
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::vector<std::string> ReadCommands(int fd, std::string& pending, bool& closed) {
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
    return {};
  }
  pending.append(buffer, size_t(n));
  std::vector<std::string> lines;
  size_t end;
  // One read may bring several commands or part of one; an unfinished tail waits in `pending` for
  // the next call.
  while ((end = pending.find('\n')) != std::string::npos) {
    lines.push_back(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return lines;
}

QtChannel::QtChannel(QCoreApplication& app, int fd, Extra extra)
    : app_(app), fd_(fd), extra_(std::move(extra)), tick_(std::make_unique<QTimer>()) {
  tick_->setTimerType(Qt::PreciseTimer);
  tick_->setInterval(1);
  QObject::connect(tick_.get(), &QTimer::timeout, [this] { probe_.Tick(); });
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

QtChannel::~QtChannel() = default;

void QtChannel::Ready() {
  WriteAll(fd_, "ready\n");
}

void QtChannel::Read() {
  bool closed = false;
  for (const std::string& command : ReadCommands(fd_, pending_, closed)) {
    if (command == "still on") {
      probe_.Start();
      tick_->start();
    } else if (command == "still off") {
      tick_->stop();
      probe_.Stop();
      WriteAll(fd_, probe_.Report());
    } else if (command == "heap") {
      WriteAll(fd_, HeapReport());
    } else if (extra_) {
      if (std::optional<std::string> answer = extra_(command)) WriteAll(fd_, *answer);
    }
  }
  if (closed) {
    // A descriptor at its end stays readable, so the notifier would keep firing until the loop
    // exits.
    notifier_->setEnabled(false);
    app_.quit();
  }
}

}  // namespace BenchControl
