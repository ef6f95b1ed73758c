#include "BackgroundReader.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>

BackgroundReader::BackgroundReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}

BackgroundReader::~BackgroundReader() {
  stop_ = true;
  thread_.join();
}

void BackgroundReader::Run() {
  // The reader stands for a peer on a machine of its own: where allowed (root), it
  // runs before ordinary threads, so that a busy test machine does not make it late
  // and merge what arrived apart. It sleeps in poll() whenever nothing is there.
  sched_param priority{};
  priority.sched_priority = 1;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      ended_ = true;
      return;
    }
    std::lock_guard lock(mutex_);
    reads_.append(QByteArray(buffer.constData(), n));
    bytes_ += n;
  }
}

QList<QByteArray> BackgroundReader::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

QByteArray BackgroundReader::All() const {
  std::lock_guard lock(mutex_);
  QByteArray all;
  for (const QByteArray& read : reads_) all += read;
  return all;
}
