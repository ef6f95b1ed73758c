#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "DeadlineHeap.h"

class QSocketNotifier;
class TWatch;
class TDeadline;

// The socket layer's one readiness set: every descriptor is watched through a single
// epoll set behind a single QSocketNotifier, and every deadline through one timer armed
// for the soonest, so that a turn of the event loop costs what is ready or due, not what
// is open. GUI thread only; made on first use and owned by the application object.
//
// It also keeps the layer's lifetime rule. Code that may hold connections (a dispatch
// from the event loop, a public call that may run an owner's event, a loop over the
// connections) runs inside a TSocketFrame; work handed to AfterFrames() (releasing ended
// connections) runs from the event loop only once no frame is on the stack, whatever
// loop level it is reached from.
class TReactor : public QObject {
 public:
  using Clock = std::chrono::steady_clock;

  static TReactor& Instance();
  ~TReactor() override;

  // Runs work from the event loop once no TSocketFrame is on the stack. Work handed over
  // with an owner is dropped when that owner calls CancelAfterFrames().
  void AfterFrames(const void* owner, std::function<void()> work);
  void CancelAfterFrames(const void* owner);

 private:
  friend class TWatch;
  friend class TDeadline;
  friend class TSocketFrame;

  TReactor();
  void SetInterest(TWatch* watch, std::uint32_t events, bool added);
  void Forget(TWatch* watch);
  void Arm(TDeadline* deadline);
  void Disarm(TDeadline* deadline);
  void Rearm(TDeadline* deadline);
  void Dispatch();
  void RunDue();
  void ArmTimer();
  void LeaveFrame();
  void RunAfterFrames();

  int epollFd_ = -1;
  std::unique_ptr<QSocketNotifier> ready_;
  QTimer timer_;
  Clock::time_point armedFor_{};
  TDeadlineHeap deadlines_;
  // The events being dispatched, one batch per dispatch on the stack (nested ones last);
  // a watch that goes away meanwhile is crossed out in each.
  using Batch = std::vector<std::pair<TWatch*, std::uint32_t>>;
  std::vector<Batch*> dispatching_;
  Batch outermost_;  // the outermost dispatch's, kept with its room
  int depth_ = 0;
  bool afterFramesPosted_ = false;
  std::vector<std::pair<const void*, std::function<void()>>> afterFrames_;
};

// One descriptor in the readiness set. onReady receives the epoll events (EPOLLIN,
// EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR) inside a TSocketFrame. Leaves the set when destroyed or
// when Forget() is called; the descriptor itself is not closed here.
class TWatch {
 public:
  TWatch(int fd, std::function<void(std::uint32_t events)> onReady);
  ~TWatch();
  TWatch(const TWatch&) = delete;
  TWatch& operator=(const TWatch&) = delete;

  void WantRead(bool read) { Want((events_ & ~kRead) | (read ? kRead : 0)); }
  void WantWrite(bool write) { Want((events_ & ~kWrite) | (write ? kWrite : 0)); }
  // The peer's end of its stream or of the connection (EPOLLRDHUP, and the EPOLLHUP and
  // EPOLLERR that come with any interest), without reading: for a connection not read yet.
  void WantHangUp(bool hangUp) { Want((events_ & ~kHangUp) | (hangUp ? kHangUp : 0)); }
  bool WantsRead() const { return (events_ & kRead) != 0; }
  bool WantsWrite() const { return (events_ & kWrite) != 0; }
  // Leaves the set (before the descriptor is handed on or closed).
  void Forget();
  int Fd() const { return fd_; }

 private:
  friend class TReactor;
  static constexpr std::uint32_t kRead = 1, kWrite = 4,
                                 kHangUp = 0x2000;  // EPOLLIN, EPOLLOUT, EPOLLRDHUP
  void Want(std::uint32_t events);

  int fd_;
  std::uint32_t events_ = 0;
  bool added_ = false;
  std::function<void(std::uint32_t)> onReady_;
};

// A time at which something is due; onDue runs inside a TSocketFrame. One per purpose,
// restarted as often as needed; stopped when destroyed.
class TDeadline {
 public:
  using Clock = TReactor::Clock;

  explicit TDeadline(std::function<void()> onDue);
  ~TDeadline();
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

  void Start(Clock::time_point due);
  void Stop();
  bool Active() const { return active_; }
  Clock::time_point Due() const { return due_; }

 private:
  friend class TReactor;
  friend class TDeadlineHeap;
  Clock::time_point due_{};
  std::size_t slot_ = 0;  // its place in the reactor's heap while active
  bool active_ = false;
  std::function<void()> onDue_;
};

// Marks a stretch of code that may hold connections: nothing handed to
// TReactor::AfterFrames runs until the outermost frame has ended.
class TSocketFrame {
 public:
  TSocketFrame();
  ~TSocketFrame();
  TSocketFrame(const TSocketFrame&) = delete;
  TSocketFrame& operator=(const TSocketFrame&) = delete;
};
