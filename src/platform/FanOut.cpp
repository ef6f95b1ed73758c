/*
 * Stores each posted message once and counts its holders. Post hands every subscriber but the
 * skipped one a run, and TakeNext or the run's destructor gives each hold back through Release.
 * Sequence numbers only grow; base_ ties them to places in the deque.
 */
#include "FanOut.h"

#include <algorithm>
#include <utility>

#include "SendBatch.h"

void TFanOut::Subscribe(ISubscriber* subscriber) {
  subscribers_.push_back(subscriber);
}

void TFanOut::Unsubscribe(ISubscriber* subscriber) {
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber),
                     subscribers_.end());
}

TFanOut::Seq TFanOut::Post(const QByteArray& text, quint64 skip) {
  // The one holder is the caller. Without it, a subscriber that sends and releases at once could
  // free the entry while the loop still hands it out.
  entries_.push_back({text, skip, 1});
  const Seq seq = base_ + Seq(entries_.size()) - 1;
  // Delivering runs no event, so the list cannot change meanwhile. The sends it starts
  // leave together as the batch closes.
  const TSendBatch batch(std::ptrdiff_t(subscribers_.size()), batchedFrom_);
  for (ISubscriber* subscriber : subscribers_) {
    const quint64 id = subscriber->SubscriberId();
    if (id != skip) subscriber->Deliver(TRun(this, seq, id));
  }
  return seq;
}

void TFanOut::Hold(Seq seq) {
  ++At(seq).holders;
}

void TFanOut::Release(Seq seq) {
  --At(seq).holders;
  // Only the front is freed, so that numbers stay consecutive: with holders 1, 0, 0 nothing goes
  // until the first is released, then all three go and base_ rises by 3.
  while (!entries_.empty() && entries_.front().holders == 0) {
    entries_.pop_front();
    ++base_;
  }
}

// ---- TFanOut::TRun ----

TFanOut::TRun::TRun(TFanOut* fanOut, Seq seq, quint64 owner)
    : fanOut_(fanOut), owner_(owner), next_(seq), last_(seq) {
  fanOut_->Hold(seq);
}

TFanOut::TRun::TRun(TRun&& other) noexcept
    : fanOut_(std::exchange(other.fanOut_, nullptr)),
      owner_(other.owner_),
      next_(other.next_),
      last_(other.last_) {}

TFanOut::TRun& TFanOut::TRun::operator=(TRun&& other) noexcept {
  if (this != &other) {
    ReleaseAll();
    fanOut_ = std::exchange(other.fanOut_, nullptr);
    owner_ = other.owner_;
    next_ = other.next_;
    last_ = other.last_;
  }
  return *this;
}

TFanOut::TRun::~TRun() {
  ReleaseAll();
}

void TFanOut::TRun::ReleaseAll() {
  while (TakeNext()) {
  }
  fanOut_ = nullptr;
}

// A run ending at 4 takes over one starting at 7 only if 5 and 6 both skip this owner.
bool TFanOut::TRun::Append(TRun&& next) {
  if (Done() || next.Done() || next.fanOut_ != fanOut_ || next.owner_ != owner_ ||
      next.next_ <= last_) {
    return false;
  }
  // last_ is held, so nothing after it has been freed.
  for (Seq seq = last_ + 1; seq < next.next_; ++seq) {
    if (fanOut_->At(seq).skip != owner_) return false;  // a message not handed to this run
  }
  last_ = next.last_;
  next.fanOut_ = nullptr;  // its holds are this run's now
  return true;
}

std::optional<QByteArray> TFanOut::TRun::TakeNext() {
  while (!Done()) {
    const Seq seq = next_++;
    if (fanOut_->NotFor(seq, owner_)) continue;
    // Taken before Release, which may free the entry.
    QByteArray text = fanOut_->At(seq).text;
    fanOut_->Release(seq);
    return text;
  }
  return std::nullopt;
}
