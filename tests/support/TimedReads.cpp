/*
 * Collects the arriving bytes of many sockets on a background thread and can cut a byte stream
 * into protocol messages. Callers register descriptors and query results by index, while the
 * thread waits in epoll and appends each receive with its time. One mutex guards the lists that
 * both sides use.
 */
#include "TimedReads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// thread_ is declared last, so the mutex, the lists and stop_ exist before Run starts using them.
TimedReads::TimedReads() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), thread_([this] { Run(); }) {}

TimedReads::~TimedReads() {
  // Run sees the flag within about 20 ms, its wait limit; joining before the close keeps it from
  // waiting on a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(epoll_);
}

int TimedReads::Add(int fd) {
  std::lock_guard lock(mutex_);
  const int index = int(fds_.size());
  fds_.push_back(fd);
  reads_.emplace_back();
  ended_.push_back(false);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = std::uint64_t(index);
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  return index;
}

void TimedReads::Remove(int index) {
  std::lock_guard lock(mutex_);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[size_t(index)], nullptr);
  // The entry stays, so other indexes remain valid, and Run skips an event for this socket that it
  // had already fetched.
  ended_[size_t(index)] = true;
}

std::vector<TimedReads::Read> TimedReads::Of(int index) const {
  std::lock_guard lock(mutex_);
  return reads_[size_t(index)];
}

bool TimedReads::Ended(int index) const {
  std::lock_guard lock(mutex_);
  return ended_[size_t(index)];
}

void TimedReads::Run() {
  // The readers stand for peers on machines of their own: where allowed (root), this
  // thread runs before ordinary ones, so that a busy test machine does not make it late
  // and merge what arrived apart.
  sched_param priority{};
  priority.sched_priority = 1;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  epoll_event events[64];
  while (!stop_) {
    const int n = ::epoll_wait(epoll_, events, 64, 20);
    for (int i = 0; i < n; ++i) {
      std::lock_guard lock(mutex_);
      const size_t index = size_t(events[i].data.u64);
      if (ended_[index]) continue;
      const ssize_t got = ::recv(fds_[index], buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero bytes means the peer closed in order; a negative result here is a real error.
      if (got <= 0) {
        ended_[index] = true;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[index], nullptr);
        continue;
      }
      reads_[index].push_back({QByteArray(buffer.constData(), got), Clock::now()});
    }
  }
}

QList<QByteArray> SplitAtCommandWords(const QByteArray& bytes) {
  static const QByteArray words[] = {"Enter:", "Exit:", "Message:"};
  QList<qsizetype> starts;
  for (const QByteArray& word : words) {
    for (qsizetype at = bytes.indexOf(word); at >= 0; at = bytes.indexOf(word, at + 1)) {
      starts.append(at);
    }
  }
  std::sort(starts.begin(), starts.end());
  // Keeps leading bytes: "abcExit:x" has its only start at 3, so adding 0 yields "abc" and
  // "Exit:x". Empty input gives no pieces.
  if (starts.isEmpty() || starts.front() != 0) starts.prepend(0);
  QList<QByteArray> pieces;
  for (qsizetype i = 0; i < starts.size(); ++i) {
    const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
    if (end > starts[i]) pieces.append(bytes.mid(starts[i], end - starts[i]));
  }
  return pieces;
}
