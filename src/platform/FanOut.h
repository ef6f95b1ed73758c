#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <deque>

// Messages that go to many connections, each stored once: a connection's send queue
// refers to a run of them by number instead of holding a copy. An entry lives while
// anything holds it; entries are freed from the oldest on, so a queue reading a run
// treats a number below Oldest() as one it never held.
class TFanOut {
 public:
  using Seq = std::int64_t;

  // Appends a message for every connection but the one with id `skip` (0: none), held
  // once for the caller (see TSharedMessage).
  Seq Post(const QByteArray& text, quint64 skip);
  void Hold(Seq seq);
  void Drop(Seq seq);

  Seq Oldest() const { return base_; }
  const QByteArray& Text(Seq seq) const { return At(seq).text; }
  quint64 Skip(Seq seq) const { return At(seq).skip; }
  qsizetype Size() const { return qsizetype(entries_.size()); }

 private:
  struct Entry {
    QByteArray text;
    quint64 skip;
    int holders;
  };
  const Entry& At(Seq seq) const { return entries_[size_t(seq - base_)]; }
  Entry& At(Seq seq) { return entries_[size_t(seq - base_)]; }

  Seq base_ = 0;  // the number of entries_.front()
  std::deque<Entry> entries_;
};

// One message posted to a fan-out, held while it is handed to the queues.
class TSharedMessage {
 public:
  TSharedMessage(TFanOut& fanOut, const QByteArray& text, quint64 skip)
      : fanOut_(&fanOut), seq_(fanOut.Post(text, skip)) {}
  ~TSharedMessage() { fanOut_->Drop(seq_); }
  TSharedMessage(const TSharedMessage&) = delete;
  TSharedMessage& operator=(const TSharedMessage&) = delete;

  TFanOut& FanOut() const { return *fanOut_; }
  TFanOut::Seq Seq() const { return seq_; }
  const QByteArray& Text() const { return fanOut_->Text(seq_); }

 private:
  TFanOut* fanOut_;
  TFanOut::Seq seq_;
};
