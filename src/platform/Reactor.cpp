#include "Reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <exception>

namespace {
TReactor* instance = nullptr;
constexpr int kBatch = 256;  // events taken per turn of the event loop
}  // namespace

TReactor& TReactor::Instance() {
  if (instance == nullptr) instance = new TReactor;
  return *instance;
}

TReactor::TReactor() : QObject(QCoreApplication::instance()) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  ready_ = std::make_unique<QSocketNotifier>(epollFd_, QSocketNotifier::Read);
  connect(ready_.get(), &QSocketNotifier::activated, this, [this] { Dispatch(); });
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { RunDue(); });
}

TReactor::~TReactor() {
  // The end of the program: what waited for the frames to end is released now.
  RunAfterFrames();
  // The notifier goes before the descriptor it watches is closed.
  ready_.reset();
  ::close(epollFd_);
  // Watches and deadlines that outlive the reactor see null and skip their deregistration instead
  // of making a new reactor.
  if (instance == this) instance = nullptr;
}

void TReactor::SetInterest(TWatch* watch, std::uint32_t events, bool added) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = watch;
  if (!added) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, watch->fd_, &event);
  } else {
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, watch->fd_, &event);
  }
}

void TReactor::Forget(TWatch* watch) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch->fd_, nullptr);
  // Crossed out of every batch being dispatched, nested ones and those around them.
  for (Batch* batch : dispatching_) {
    for (auto& pending : *batch) {
      if (pending.first == watch) pending.first = nullptr;
    }
  }
}

void TReactor::Dispatch() {
  epoll_event events[kBatch];
  int count;
  do {
    count = ::epoll_wait(epollFd_, events, kBatch, 0);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return;
  TSocketFrame frame;
  // A nested dispatch (a handler that runs an event loop) has a batch of its own; the
  // outermost one reuses the room of the last, so that a turn allocates nothing.
  Batch nested;
  Batch& batch = dispatching_.empty() ? outermost_ : nested;
  batch.clear();
  for (int i = 0; i < count; ++i) {
    const std::uint32_t ready = events[i].events;
    batch.emplace_back(static_cast<TWatch*>(events[i].data.ptr), ready);
  }
  dispatching_.push_back(&batch);
  for (size_t i = 0; i < batch.size(); ++i) {
    TWatch* watch = batch[i].first;
    if (watch == nullptr) continue;  // went away while a batch ran
    try {
      watch->onReady_(batch[i].second);
    } catch (const std::exception& error) {
      qWarning("socket layer: %s", error.what());  // handlers report their own failures
    }
  }
  dispatching_.pop_back();
  // What is due may have come due while these ran.
  RunDue();
}

void TReactor::Arm(TDeadline* deadline) {
  deadlines_.Insert(deadline);
  if (!timer_.isActive() || deadline->due_ < armedFor_) ArmTimer();
}

void TReactor::Disarm(TDeadline* deadline) {
  deadlines_.Remove(deadline);
}

void TReactor::Rearm(TDeadline* deadline) {
  deadlines_.Moved(deadline);
  // A timer armed for this deadline's old time fires early and finds nothing due: harmless.
  if (!timer_.isActive() || deadline->due_ < armedFor_) ArmTimer();
}

void TReactor::ArmTimer() {
  if (deadlines_.Empty()) {
    timer_.stop();
    return;
  }
  armedFor_ = deadlines_.Soonest()->due_;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(armedFor_ - Clock::now());
  timer_.start(int(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

void TReactor::RunDue() {
  {
    TSocketFrame frame;
    const Clock::time_point now = Clock::now();
    while (!deadlines_.Empty() && deadlines_.Soonest()->due_ <= now) {
      TDeadline* due = deadlines_.Soonest();
      deadlines_.Remove(due);
      due->active_ = false;
      try {
        due->onDue_();
      } catch (const std::exception& error) {
        qWarning("socket layer: %s", error.what());
      }
    }
  }
  ArmTimer();
}

void TReactor::AfterFrames(const void* owner, std::function<void()> work) {
  afterFrames_.emplace_back(owner, std::move(work));
  // Inside a frame nothing is posted here, as LeaveFrame does it when the outermost one ends. The
  // flag keeps it to one queued call at a time.
  if (depth_ == 0 && !afterFramesPosted_) {
    afterFramesPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { RunAfterFrames(); }, Qt::QueuedConnection);
  }
}

void TReactor::CancelAfterFrames(const void* owner) {
  for (auto& item : afterFrames_) {
    if (item.first == owner) item.second = nullptr;
  }
}

void TReactor::LeaveFrame() {
  if (--depth_ == 0 && !afterFrames_.empty() && !afterFramesPosted_) {
    afterFramesPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { RunAfterFrames(); }, Qt::QueuedConnection);
  }
}

void TReactor::RunAfterFrames() {
  afterFramesPosted_ = false;
  if (depth_ > 0) return;  // a nested event loop inside a frame: the frame's end posts again
  std::vector<std::pair<const void*, std::function<void()>>> work;
  // Taken out first, since the work may hand over more; that goes to the emptied list and gets a
  // queued call of its own.
  work.swap(afterFrames_);
  for (auto& item : work) {
    if (item.second) item.second();
  }
}

// ---- TWatch ----

TWatch::TWatch(int fd, std::function<void(std::uint32_t)> onReady)
    : fd_(fd), onReady_(std::move(onReady)) {}

TWatch::~TWatch() {
  Forget();
}

void TWatch::Want(std::uint32_t events) {
  // The header spells these values out without including the epoll header; this check ties them to
  // the real ones.
  static_assert(kRead == EPOLLIN && kWrite == EPOLLOUT && kHangUp == EPOLLRDHUP);
  if (fd_ < 0) return;
  if (events == 0) {
    // Out of the set altogether: a hang-up would otherwise be reported again and again.
    Forget();
    return;
  }
  if (events == events_ && added_) return;
  events_ = events;
  TReactor::Instance().SetInterest(this, events, added_);
  added_ = true;
}

void TWatch::Forget() {
  events_ = 0;
  if (!added_) return;
  added_ = false;
  if (instance != nullptr) instance->Forget(this);
}

// ---- TDeadline ----

TDeadline::TDeadline(std::function<void()> onDue) : onDue_(std::move(onDue)) {}

TDeadline::~TDeadline() {
  Stop();
}

void TDeadline::Start(Clock::time_point due) {
  if (active_ && due == due_) return;
  due_ = due;
  if (active_) {
    TReactor::Instance().Rearm(this);
    return;
  }
  active_ = true;
  TReactor::Instance().Arm(this);
}

void TDeadline::Stop() {
  if (!active_) return;
  active_ = false;
  if (instance != nullptr) instance->Disarm(this);
}

// ---- TSocketFrame ----

TSocketFrame::TSocketFrame() {
  ++TReactor::Instance().depth_;
}

TSocketFrame::~TSocketFrame() {
  if (instance != nullptr) instance->LeaveFrame();
}
