/*
 * Drives the last stretch of a connection in an object that nobody else owns: Start creates it and
 * Finish arranges its deletion. Emptied from the queue leads to BeginShutdown, then
 * DiscardIncoming reads until the peer's end or an error leads to Finish; a failed write or the
 * time limit gets there directly. Unfinished lingers stand in one shared set, which FinishAll
 * works through with poll() in place of the reactor.
 */
#include "Linger.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "SendQueue.h"

namespace {
std::set<TLinger*>& Lingers() {
  static std::set<TLinger*> lingers;
  return lingers;
}
bool finishingAll = false;  // FinishAll deletes what finishes while it runs
}  // namespace

void TLinger::Start(int fd, std::unique_ptr<TSendQueue> queue, std::chrono::milliseconds limit) {
  new TLinger(fd, std::move(queue), limit);
}

int TLinger::Count() {
  return int(Lingers().size());
}

TLinger::TLinger(int fd, std::unique_ptr<TSendQueue> queue, std::chrono::milliseconds limit)
    : fd_(fd),
      watch_(fd, [this](std::uint32_t events) { OnReady(events); }),
      queue_(std::move(queue)),
      limit_([this] { Finish(); }) {
  // Entered before anything below can call Finish, which takes it out again.
  Lingers().insert(this);
  limit_.Start(TReactor::Clock::now() + limit);
  if (queue_->Failed() != 0) {
    Finish();  // nothing more can leave a connection whose write failed
    return;
  }
  queue_->SetOwner(this);
  queue_->Detach(&watch_);
  if (queue_->Empty()) BeginShutdown();
}

TLinger::~TLinger() {
  Lingers().erase(this);
}

void TLinger::OnReady(std::uint32_t events) {
  if (finished_) return;
  if (events & EPOLLOUT) queue_->OnWritable();
  if (shutDown_ && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) DiscardIncoming();
}

void TLinger::BeginShutdown() {
  if (shutDown_ || finished_) return;
  shutDown_ = true;
  ::shutdown(fd_, SHUT_WR);
  // Set before DiscardIncoming, which may finish: asking for reads after that would try to add a
  // closed descriptor to the readiness set.
  watch_.WantRead(true);
  DiscardIncoming();
}

void TLinger::DiscardIncoming() {
  // Sixteen rounds of 16384 bytes make at most 256 KiB a turn; what is left keeps the descriptor
  // readable and brings another turn.
  char buffer[16384];
  // A bounded amount per turn: a peer that goes on sending cannot hold the loop here.
  for (int taken = 0; !finished_ && taken < 16; ++taken) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    Finish();  // the peer closed too, or the connection failed
  }
}

void TLinger::Finish() {
  if (finished_) return;
  finished_ = true;
  // Must come before close(): afterwards the number is no longer valid for leaving the epoll set,
  // and the system may give it to another descriptor.
  watch_.Forget();
  limit_.Stop();
  ::close(fd_);
  Lingers().erase(this);
  // Not deleted here: this may run inside one of its own handlers.
  if (!finishingAll) TReactor::Instance().AfterFrames(nullptr, [this] { delete this; });
}

void TLinger::FinishAll() {
  using Clock = TReactor::Clock;
  finishingAll = true;
  while (!Lingers().empty()) {
    // A copy, since Finish erases from the set while the loops below run.
    std::vector<TLinger*> lingers(Lingers().begin(), Lingers().end());
    std::vector<pollfd> polls;
    Clock::time_point next = Clock::time_point::max();
    for (TLinger* linger : lingers) {
      short events = 0;
      if (linger->watch_.WantsWrite()) events |= POLLOUT;
      if (linger->watch_.WantsRead()) events |= POLLIN;
      polls.push_back({linger->fd_, events, 0});
      next = std::min(next, linger->limit_.Due());
      if (auto wake = linger->queue_->WakeAt()) next = std::min(next, *wake);
    }
    // Rounded up so that poll() does not time out just short of the due time: 1.2 ms becomes 2 ms.
    // A time already past gives no wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    ::poll(polls.data(), polls.size(), int(std::clamp<long long>(wait.count(), 0, 2000)));
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < lingers.size(); ++i) {
      TLinger* linger = lingers[i];
      std::uint32_t ready = 0;
      if (polls[i].revents & POLLOUT) ready |= EPOLLOUT;
      if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) ready |= EPOLLIN;
      if (ready != 0) linger->OnReady(ready);
      if (linger->finished_) continue;
      if (auto wake = linger->queue_->WakeAt(); wake && *wake <= now) linger->queue_->Resume();
      if (!linger->finished_ && linger->limit_.Due() <= now) linger->Finish();
    }
    // Deleted only after the pass, because finished_ is still read once a handler has returned.
    for (TLinger* linger : lingers) {
      if (linger->finished_) delete linger;
    }
  }
  finishingAll = false;
}
