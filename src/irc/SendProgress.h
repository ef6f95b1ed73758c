#pragma once

#include <QtGlobal>
#include <chrono>

// Whether what the link has written leaves: a look at the socket now and then tells how
// many bytes wait (in Qt's buffer, given by the caller, and in the system's queue of the
// socket, sent or not, until the peer acknowledges them) and whether the peer has
// acknowledged any since the last look. A peer that stops taking what it is sent (a full
// window: its program no longer reads) leaves bytes waiting with none acknowledged.
class TSendProgress {
 public:
  // A new connection at now: nothing waits.
  void Reset(std::chrono::milliseconds now);
  // Looks at the socket fd (-1: none yet) with `buffered` bytes in Qt's buffer. Returns how
  // long bytes have waited without one of them being acknowledged (0 while nothing waits).
  std::chrono::milliseconds Stalled(int fd, qint64 buffered, std::chrono::milliseconds now);
  // The bytes that waited at the last look.
  qint64 Waiting() const { return waiting_; }

 private:
  qint64 waiting_ = 0;
  quint64 acknowledged_ = 0;
  std::chrono::milliseconds movedAt_{0};
};
