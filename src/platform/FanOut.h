#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// Messages that go to many connections, each stored once. A message is handed to every
// subscribed connection but the one it skips at the moment it is posted, before anything
// is sent, so that each connection holds the messages meant for it in the order they were
// posted, however handlers nest afterwards (a send that fails inside a relay runs a
// departure, which posts again). A connection refers to the messages it holds through
// runs (TRun): one run stands for many messages in a row, so that a slow member's queue
// holds one item, not one per message. Holds are taken and released only by TRun and
// TSharedMessage, each exactly once: an entry lives while anything holds it, and entries
// are freed from the oldest on.
class TFanOut {
 public:
  using Seq = std::int64_t;
  class TRun;

  // A connection that receives what is posted while it is subscribed.
  class ISubscriber {
   public:
    // Messages posted with this id as the one to skip are not handed to it.
    virtual quint64 SubscriberId() const = 0;
    // Takes one message, held by `run`; dropping the run releases it. Runs while a message
    // is posted: may hand what is due to the kernel (staged in the post's batch), but must
    // run no event, so that the list of subscribers cannot change meanwhile; a failure is
    // kept for later.
    virtual void Deliver(TRun run) = 0;

   protected:
    ~ISubscriber() = default;
  };

  // A message for at least `batchedFrom` subscribers has its sends handed to the kernel
  // together (TSendBatch); 0: never.
  explicit TFanOut(int batchedFrom = 0) : batchedFrom_(batchedFrom) {}
  TFanOut(const TFanOut&) = delete;
  TFanOut& operator=(const TFanOut&) = delete;

  // Subscribers receive messages in the order of subscription; a subscriber must
  // unsubscribe before it goes away.
  void Subscribe(ISubscriber* subscriber);
  void Unsubscribe(ISubscriber* subscriber);

 private:
  friend class TSharedMessage;
  struct Entry {
    QByteArray text;
    quint64 skip;
    int holders;
  };

  // Appends a message for every subscriber but the one with id `skip` (0: none) and
  // hands it to them; the caller holds it once more (TSharedMessage).
  Seq Post(const QByteArray& text, quint64 skip);
  void Hold(Seq seq);
  void Release(Seq seq);
  // Whether seq is a message that the subscriber `owner` never held: freed, or skipping it.
  bool NotFor(Seq seq, quint64 owner) const { return seq < base_ || At(seq).skip == owner; }
  const Entry& At(Seq seq) const { return entries_[size_t(seq - base_)]; }
  Entry& At(Seq seq) { return entries_[size_t(seq - base_)]; }

  Seq base_ = 0;  // the number of entries_.front()
  std::deque<Entry> entries_;
  std::vector<ISubscriber*> subscribers_;
  int batchedFrom_;
};

// Messages of one fan-out held for one subscriber, in the order they were posted: every
// number from the next to the last that was handed to the owner (numbers between that
// skip the owner are passed over). Move-only; destroying it releases what it still holds.
class TFanOut::TRun {
 public:
  TRun(TRun&& other) noexcept;
  TRun& operator=(TRun&& other) noexcept;
  ~TRun();
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  // Takes `next` over into this run when its messages follow this run's last one with
  // nothing between but messages that skip the owner; false (both unchanged) otherwise.
  bool Append(TRun&& next);
  // The next message (sharing the fan-out's bytes), released from the run; nothing when
  // the run is done.
  std::optional<QByteArray> TakeNext();
  bool Done() const { return fanOut_ == nullptr || next_ > last_; }
  // The size of the last message held (for a queue's bound); 0 when done.
  qsizetype LastSize() const { return Done() ? 0 : fanOut_->At(last_).text.size(); }

 private:
  friend class TFanOut;
  TRun(TFanOut* fanOut, Seq seq, quint64 owner);  // takes a hold on seq
  void ReleaseAll();

  TFanOut* fanOut_;
  quint64 owner_;
  Seq next_;
  Seq last_;  // always held while the run is not done
};

// One message posted to a fan-out (handed to its subscribers at once), held while the
// poster goes on with it.
class TSharedMessage {
 public:
  TSharedMessage(TFanOut& fanOut, const QByteArray& text, quint64 skip)
      : fanOut_(&fanOut), seq_(fanOut.Post(text, skip)) {}
  ~TSharedMessage() { fanOut_->Release(seq_); }
  TSharedMessage(const TSharedMessage&) = delete;
  TSharedMessage& operator=(const TSharedMessage&) = delete;

  TFanOut& FanOut() const { return *fanOut_; }
  TFanOut::Seq Seq() const { return seq_; }
  const QByteArray& Text() const { return fanOut_->At(seq_).text; }

 private:
  TFanOut* fanOut_;
  TFanOut::Seq seq_;
};
