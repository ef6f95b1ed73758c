#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Reads many sockets on one thread of its own (one epoll set) and keeps every read apart
// with the moment it was taken, so that a test sees how and when bytes arrived (one
// message per read or merged) however busy the program's event loop is. Each read is
// one recv of all that is pending, as a member program reads.
class TimedReads {
 public:
  using Clock = std::chrono::steady_clock;
  struct Read {
    QByteArray bytes;
    Clock::time_point at;
  };

  TimedReads();
  ~TimedReads();
  TimedReads(const TimedReads&) = delete;
  TimedReads& operator=(const TimedReads&) = delete;

  // Starts reading fd (which must outlive this, or be Removed first); returns its index.
  int Add(int fd);
  // Stops reading the socket of index, before it is closed.
  void Remove(int index);
  std::vector<Read> Of(int index) const;
  // The peer closed or the connection failed.
  bool Ended(int index) const;

 private:
  void Run();

  int epoll_;
  mutable std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::vector<Read>> reads_;
  std::vector<bool> ended_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The messages of bytes whose payloads hold no command word, split where "Enter:",
// "Exit:" or "Message:" begins (bytes before the first word are one piece of their own).
QList<QByteArray> SplitAtCommandWords(const QByteArray& bytes);
