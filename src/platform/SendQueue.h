#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

// The sending half of one connection: whole messages in order, none lost, each one
// started at least `spacing` after the previous one was handed to the kernel. A
// message that cannot leave at once (too soon, a full socket buffer) waits here and
// leaves from the event loop. Never blocks, except in DrainAllBlocking().
class TSendQueue : public QObject {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  TSendQueue(int fd, std::chrono::milliseconds spacing, qsizetype bound);
  ~TSendQueue() override;

  // Queues or sends one message. Returns 0, or the errno of a failed write, or
  // ENOBUFS when more than `bound` bytes were already waiting. Once a write has failed,
  // every later message is refused with that errno instead of waiting behind it.
  int Send(const QByteArray& message);

  bool Empty() const { return messages_.empty(); }
  qsizetype QueuedBytes() const { return queuedBytes_; }

  // Called with the errno when a write from the event loop fails.
  std::function<void(int error)> onWriteError;

  // Hands the descriptor over: this object sends what is queued, then ends the stream
  // (FIN after the last byte) and discards what still arrives until the peer closes,
  // so that the peer can read everything; after at most `limit` it closes the
  // descriptor regardless, and deletes itself. Only for a heap object.
  void CloseWhenDrained(std::chrono::milliseconds limit);

  // Finishes every handed-over queue synchronously (for the end of the program).
  static void DrainAllBlocking();

 private:
  // Writes what is due. Returns 0 or the errno of a failed write.
  int Pump();
  void Schedule();
  void OnWake();
  void BeginShutdown();
  void DiscardIncoming();
  void Finish();
  int WriteHead();

  int fd_;
  std::chrono::milliseconds spacing_;
  qsizetype bound_;
  std::deque<QByteArray> messages_;
  qsizetype headOffset_ = 0;  // bytes of messages_.front() already sent
  qsizetype queuedBytes_ = 0;
  Clock::time_point nextStart_{};
  QSocketNotifier writable_;
  QTimer wake_;
  bool closing_ = false;
  int failed_ = 0;  // errno of the write that failed, if one did
  std::unique_ptr<QSocketNotifier> incoming_;
  Clock::time_point closeDeadline_{};
  QTimer closeLimit_;
};
