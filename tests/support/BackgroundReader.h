#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <thread>

// Reads one socket on a thread of its own and keeps every read apart, so that a test
// sees how the bytes arrived (one message per read or merged) however busy the event
// loop of the program under test is. Stops at end of stream, error, or destruction.
class BackgroundReader {
 public:
  explicit BackgroundReader(int fd);
  ~BackgroundReader();
  BackgroundReader(const BackgroundReader&) = delete;
  BackgroundReader& operator=(const BackgroundReader&) = delete;

  QList<QByteArray> Reads() const;
  // Everything read so far, joined.
  QByteArray All() const;
  qsizetype Bytes() const { return bytes_.load(); }
  // The peer closed or the connection failed.
  bool Ended() const { return ended_.load(); }

 private:
  void Run();

  int fd_;
  mutable std::mutex mutex_;
  QList<QByteArray> reads_;
  std::atomic<qsizetype> bytes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};
