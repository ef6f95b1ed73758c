#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <variant>

#include "FanOut.h"
#include "MessageSource.h"
#include "RateLimit.h"
#include "Reactor.h"
#include "SendBatch.h"
#include "SocketOptions.h"

// The sending half of one connection: whole messages in order, none lost, each one
// started only once the peer's system has acknowledged the previous one, at least
// `spacing` after the previous one was handed to the kernel, at least the resend margin
// after an acknowledgement that needed a resend, and (where a rate is set) no faster than
// it. So each message reaches the peer's program on its own, on a lossy link too. A
// message that cannot leave at once waits here and leaves from the event loop. The
// acknowledgement is looked for (one TCP_INFO read) only when the next message is due,
// and with the queue's one deadline while that message waits for it; in a fan-out's
// batch, while nothing has been resent anywhere, the look is its unacknowledged bytes
// alone, asked together with the others' (TSendBatch). Never blocks. A fan-out message
// that leaves at once allocates nothing.
//
// Besides its own messages it takes runs of fan-out messages (held, not copied) and
// message sources (read one message at a time when the next may leave).
class TSendQueue final : private TSendBatch::ISender {
 public:
  // Who is told what becomes of the queue's messages out of the event loop.
  class IOwner {
   public:
    // A write from the event loop failed with `error`.
    virtual void WriteFailed(int error) = 0;
    // The last waiting message has left.
    virtual void Emptied() {}

   protected:
    ~IOwner() = default;
  };

  // fd is written; watch is the descriptor's watch, asked for write readiness while a
  // message waits for room. The spacing, the bound and the acknowledgements' pacing are
  // options' (which must outlive the queue: a server's or client's, which finish every
  // linger before they go); `rate` is where a rate is set (unlimited by default).
  TSendQueue(int fd, TWatch* watch, const TSocketOptions& options, const TRateLimit& rate = {});
  ~TSendQueue();
  TSendQueue(const TSendQueue&) = delete;
  TSendQueue& operator=(const TSendQueue&) = delete;

  // Each queues or sends one message (or a source of them) and returns 0, ENOBUFS when
  // more than the bound already waits, or the errno of a write that failed. Once a write
  // has failed, every later call returns that errno: nothing is sent after a failure.
  int Send(const QByteArray& message);
  int SendFrom(std::unique_ptr<IMessageSource> source);
  // Takes fan-out messages while a message is posted, and sends what is due now (staged
  // in the post's batch when one is open); runs no event. A failure (a failed write, or
  // ENOBUFS past the bound) is kept: the next Flush() returns it, or else it is reported
  // from the event loop.
  void Take(TFanOut::TRun run);
  // Sends what is due now; returns 0 or the errno of the failure (as Send).
  int Flush();

  // Told of failures and of the queue's end from now on (null: nobody).
  void SetOwner(IOwner* owner) { owner_ = owner; }

  // The socket can take more.
  void OnWritable();
  // When the queue next looks again (a message's time, or an acknowledgement), while it
  // waits for a time rather than for room.
  std::optional<TReactor::Clock::time_point> WakeAt() const {
    return wake_.Active() ? std::optional(wake_.Due()) : std::nullopt;
  }
  // Sends what is due now; for a driver without the event loop.
  void Resume() { OnWake(); }
  // Makes every waiting item a plain message of its own (the fan-out's texts shared, the
  // sources read to their end), so the queue no longer depends on them; then watches
  // through `watch`. For a queue that goes on sending after its connection has ended.
  void Detach(TWatch* watch);

  bool Empty() const { return !loaded_ && !run_ && items_.empty(); }
  int Failed() const { return failed_; }

 private:
  using Clock = TReactor::Clock;
  // A message of the queue's own, fan-out messages in a run, or a source of messages.
  using Item = std::variant<QByteArray, TFanOut::TRun, std::unique_ptr<IMessageSource>>;

  Clock::time_point NextStart(Clock::time_point now);
  // Whether the previous message has been acknowledged by now, and no resend margin
  // holds the next one back; otherwise the next look is scheduled.
  bool Acknowledged(Clock::time_point now);
  void ScheduleLook(Clock::time_point now);
  void AfterResend(std::uint32_t resends, std::chrono::milliseconds sinceLastAck,
                   Clock::time_point now);
  // Takes the next message into head_; false when there is none.
  bool LoadHead();
  bool LoadFromItems();
  void Append(TFanOut::TRun run);
  // Writes what is due; 0 or the errno of a failed write.
  int Pump();
  int WriteHead();
  void Sent(int result) override;
  void Looked(int outstanding) override;
  void HandedOver(Clock::time_point now);
  void Wait();
  void OnWake();
  int Add(Item item, qsizetype bytes);
  // Reports failed_ from the event loop unless a call returns it first.
  void ReportLater() { wake_.Start(Clock::now()); }

  int fd_;
  TWatch* watch_;
  IOwner* owner_ = nullptr;
  const TSocketOptions& options_;
  TRateLimit rate_;
  // What waits, in order: first a fan-out run held here, for that is nearly all a queue
  // ever holds (and a run in place costs no allocation), then the rest in a list (a list,
  // not a deque: an empty one allocates nothing).
  std::optional<TFanOut::TRun> run_;
  std::list<Item> items_;
  QByteArray head_;  // the message being written
  bool loaded_ = false;
  bool staged_ = false;       // head_ is in the open batch, its result not yet told
  bool lookStaged_ = false;   // a look at the acknowledgement is in the open batch
  qsizetype headOffset_ = 0;  // bytes of head_ already written
  qsizetype queuedBytes_ = 0;
  Clock::time_point nextStart_{};
  // The acknowledgement of the last message handed over: still awaited; when it was
  // handed over, when it was last seen unacknowledged and when to look next; the resend
  // count the connection had when everything before it was acknowledged; and how long
  // a late acknowledgement after a resend holds the next message back.
  bool awaitingAck_ = false;
  bool countersKnown_ = false;
  std::uint32_t resends_ = 0;
  // The namespace's resends as a batch read them before the full look that last brought
  // resends_ up to date: while they stand still, resends_ is the connection's count.
  bool stampKnown_ = false;
  std::uint64_t resendsStamp_ = 0;
  Clock::time_point handedAt_{};
  Clock::time_point seenUnacknowledged_{};
  Clock::time_point nextLook_{};
  Clock::time_point marginUntil_{};
  TDeadline wake_;
  int failed_ = 0;
};
