#pragma once

#include <QByteArray>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "FanOut.h"
#include "MessageSource.h"
#include "RateLimit.h"
#include "Reactor.h"

// The sending half of one connection: whole messages in order, none lost, each one
// started at least `spacing` after the previous one was handed to the kernel (and, where
// a rate is set, no faster than it). A message that cannot leave at once (too soon, a
// full socket buffer) waits here and leaves from the event loop. Never blocks.
//
// Besides its own messages it takes runs of fan-out messages (held by number, not
// copied) and message sources (read one message at a time when the next may leave).
class TSendQueue {
 public:
  struct Settings {
    std::chrono::milliseconds spacing{100};
    qsizetype bound = qsizetype(1) << 20;
    TRateLimit rate;  // unlimited unless set
  };

  // fd is written; watch is the descriptor's watch, asked for write readiness while a
  // message waits for room; ownerId is the connection's id (fan-out messages that skip it
  // are not its own).
  TSendQueue(int fd, TWatch* watch, const Settings& settings, quint64 ownerId);
  ~TSendQueue();
  TSendQueue(const TSendQueue&) = delete;
  TSendQueue& operator=(const TSendQueue&) = delete;

  // Each queues or sends one message (or a source of them) and returns 0, ENOBUFS when
  // more than the bound already waits, or the errno of a write that failed. Once a write
  // has failed, every later call returns that errno: nothing is sent after a failure.
  int Send(const QByteArray& message);
  int SendShared(const TSharedMessage& message);
  int SendFrom(std::unique_ptr<IMessageSource> source);

  // Called with the errno when a write from the event loop fails.
  std::function<void(int error)> onWriteError;
  // Called when the last waiting message has left.
  std::function<void()> onEmpty;

  // The socket can take more.
  void OnWritable();
  // When the next message may start, while the queue waits for a time (not for room).
  std::optional<TReactor::Clock::time_point> WakeAt() const {
    return wake_.Active() ? std::optional(wake_.Due()) : std::nullopt;
  }
  // Sends what is due now; for a driver without the event loop.
  void Resume() { OnWake(); }
  // Makes every waiting item a plain message of its own (the fan-out's texts shared, the
  // sources read to their end), so the queue no longer depends on them; then watches
  // through `watch`. For a queue that goes on sending after its connection has ended.
  void Detach(TWatch* watch);

  bool Empty() const { return !loaded_ && items_.isEmpty(); }
  qsizetype QueuedBytes() const { return queuedBytes_; }
  int Failed() const { return failed_; }

 private:
  using Clock = TReactor::Clock;
  struct Item {
    enum Kind { Bytes, Shared, Source } kind = Bytes;
    QByteArray bytes;           // Bytes
    TFanOut* fanOut = nullptr;  // Shared: the run from..to
    TFanOut::Seq from = 0, to = -1;
    std::shared_ptr<IMessageSource> source;  // Source

    static Item Plain(QByteArray bytes);
    static Item Run(TFanOut* fanOut, TFanOut::Seq seq);
    static Item From(std::unique_ptr<IMessageSource> source);
  };

  Clock::time_point NextStart(Clock::time_point now);
  // Takes the next message of the front item into head_; false when there is none.
  bool LoadHead();
  // Writes what is due; 0 or the errno of a failed write.
  int Pump();
  int WriteHead();
  void Wait();
  void OnWake();
  void DropHeld();

  int fd_;
  TWatch* watch_;
  Settings settings_;
  quint64 ownerId_;
  QList<Item> items_;
  QByteArray head_;  // the message being written
  bool loaded_ = false;
  qsizetype headOffset_ = 0;       // bytes of head_ already written
  TFanOut* headFanOut_ = nullptr;  // head_ is this fan-out message, held until written
  TFanOut::Seq headSeq_ = 0;
  qsizetype queuedBytes_ = 0;
  Clock::time_point nextStart_{};
  TDeadline wake_;
  int failed_ = 0;
};
