#include "SendQueue.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "Transmission.h"

TSendQueue::TSendQueue(int fd, TWatch* watch, const TSocketOptions& options, const TRateLimit& rate)
    : fd_(fd), watch_(watch), options_(options), rate_(rate), wake_([this] { OnWake(); }) {}

TSendQueue::~TSendQueue() = default;

int TSendQueue::Add(Item item, qsizetype bytes) {
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > options_.sendQueueBound) return failed_ = ENOBUFS;
  const bool idle = Empty();
  queuedBytes_ += bytes;
  items_.push_back(std::move(item));
  return idle ? Pump() : 0;
}

int TSendQueue::Send(const QByteArray& message) {
  if (message.isEmpty()) return 0;
  return Add(Item(message), message.size());
}

int TSendQueue::SendFrom(std::unique_ptr<IMessageSource> source) {
  return Add(Item(std::move(source)), 0);
}

void TSendQueue::Take(TFanOut::TRun run) {
  if (failed_ != 0) return;  // released with the run
  if (queuedBytes_ > options_.sendQueueBound) {
    failed_ = ENOBUFS;
    ReportLater();
    return;
  }
  const bool idle = Empty();
  queuedBytes_ += run.LastSize();
  Append(std::move(run));
  if (idle && Pump() != 0) ReportLater();
}

void TSendQueue::Append(TFanOut::TRun run) {
  // Joined to the last run where it follows it: one item for many messages.
  if (items_.empty()) {
    if (!run_) {
      run_.emplace(std::move(run));
      return;
    }
    if (run_->Append(std::move(run))) return;
  } else if (auto* last = std::get_if<TFanOut::TRun>(&items_.back());
             last != nullptr && last->Append(std::move(run))) {
    return;
  }
  items_.emplace_back(std::move(run));
}

int TSendQueue::Flush() {
  if (failed_ != 0) return failed_;
  if (loaded_ || Empty()) return 0;  // waiting for room (or for a batch), or nothing to send
  return Pump();
}

bool TSendQueue::LoadHead() {
  if (run_) {
    if (std::optional<QByteArray> next = run_->TakeNext()) {
      head_ = std::move(*next);
      if (run_->Done()) run_.reset();
      return loaded_ = true;
    }
    run_.reset();
  }
  return LoadFromItems();
}

bool TSendQueue::LoadFromItems() {
  while (!items_.empty()) {
    Item& item = items_.front();
    if (QByteArray* bytes = std::get_if<QByteArray>(&item)) {
      head_ = std::move(*bytes);
      items_.pop_front();
      return loaded_ = true;
    }
    if (TFanOut::TRun* run = std::get_if<TFanOut::TRun>(&item)) {
      if (std::optional<QByteArray> next = run->TakeNext()) {
        head_ = std::move(*next);
        if (run->Done()) items_.pop_front();
        return loaded_ = true;
      }
      items_.pop_front();
      continue;
    }
    auto& source = std::get<std::unique_ptr<IMessageSource>>(item);
    std::optional<QByteArray> next = source->Next();
    if (!next) {
      items_.pop_front();
    } else if (!next->isEmpty()) {
      head_ = std::move(*next);
      queuedBytes_ += head_.size();
      return loaded_ = true;
    }
  }
  return false;
}

TSendQueue::Clock::time_point TSendQueue::NextStart(Clock::time_point now) {
  return std::max({nextStart_, marginUntil_, rate_.NextAllowed(now)});
}

bool TSendQueue::Acknowledged(Clock::time_point now) {
  if (!awaitingAck_) return true;
  const std::optional<std::uint64_t> system = TSendBatch::SystemResendsNow();  // read before
  TTransmission state;
  if (!TTransmission::Read(fd_, state) || state.closed) {
    // No TCP connection, or one that is gone (the next write reports how).
    awaitingAck_ = false;
    return true;
  }
  if (!state.acknowledged) {
    ScheduleLook(now);
    return false;
  }
  awaitingAck_ = false;
  if (state.resends != resends_) AfterResend(state.resends, state.sinceLastAck, now);
  if (system) {
    resendsStamp_ = *system;
    stampKnown_ = true;
  }
  return marginUntil_ <= now;
}

void TSendQueue::ScheduleLook(Clock::time_point now) {
  // Looked at again after as long as it has waited since it was due (so at doubling
  // intervals), at most the interval; rarely once it has waited long.
  const TAcknowledgementPacing& pacing = options_.acknowledgements;
  seenUnacknowledged_ = now;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - nextStart_);
  const auto interval = now - handedAt_ > pacing.slowAfter
                            ? pacing.slowLookInterval
                            : std::clamp(waited, pacing.firstLook, pacing.lookInterval);
  nextLook_ = now + std::max(interval, std::chrono::milliseconds(1));
}

void TSendQueue::AfterResend(std::uint32_t resends, std::chrono::milliseconds sinceLastAck,
                             Clock::time_point now) {
  // Resent: the message reached the peer's program only as this acknowledgement came,
  // some time after the last look that still found it unacknowledged.
  resends_ = resends;
  const Clock::time_point ackAt = std::max(seenUnacknowledged_, now - sinceLastAck);
  marginUntil_ = ackAt + options_.acknowledgements.resendMargin;
}

int TSendQueue::WriteHead() {
  while (headOffset_ < head_.size()) {
    const ssize_t n = ::send(fd_, head_.constData() + headOffset_,
                             size_t(head_.size() - headOffset_), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    headOffset_ += n;
  }
  return 0;
}

void TSendQueue::HandedOver(Clock::time_point now) {
  queuedBytes_ -= head_.size();
  head_.clear();
  loaded_ = false;
  headOffset_ = 0;
  nextStart_ = now + options_.messageSpacing;
  awaitingAck_ = true;
  handedAt_ = seenUnacknowledged_ = now;
  nextLook_ = nextStart_;
  if (!countersKnown_) {
    // Resends before the first message (of the connection's set-up) are not its own.
    TTransmission state;
    if (TTransmission::Read(fd_, state)) resends_ = state.resends;
    countersKnown_ = true;
  }
}

int TSendQueue::Pump() {
  while (!staged_ && !lookStaged_) {
    if (!loaded_) {
      if (Empty()) break;
      const Clock::time_point now = Clock::now();
      if (NextStart(now) > now) break;  // too soon after the last one
      if (awaitingAck_ && TSendBatch::StageLook(fd_, this)) {
        lookStaged_ = true;  // Looked() goes on
        return 0;
      }
      if (!Acknowledged(now)) break;  // the last one is not acknowledged yet
      if (!LoadHead()) break;
      rate_.Take(now);
      if (TSendBatch::Stage(fd_, head_.constData(), size_t(head_.size()), this)) {
        staged_ = true;  // Sent() goes on
        return 0;
      }
    }
    const int error = WriteHead();
    if (error == EAGAIN || error == EWOULDBLOCK) break;
    if (error != 0) return failed_ = error;
    HandedOver(Clock::now());
  }
  Wait();
  if (Empty() && owner_ != nullptr) owner_->Emptied();
  return 0;
}

void TSendQueue::Sent(int result) {
  staged_ = false;
  if (result == -EAGAIN || result == -EWOULDBLOCK) {
    Wait();  // for room
    return;
  }
  if (result < 0) {
    failed_ = -result;
    ReportLater();
    return;
  }
  headOffset_ += result;
  if (headOffset_ == head_.size()) HandedOver(Clock::now());
  // The rest of a partial write, or what is due next, written directly.
  if (Pump() != 0) ReportLater();
}

void TSendQueue::Looked(int outstanding) {
  lookStaged_ = false;
  // Nothing outstanding, and nothing resent in the namespace since the last full look (so
  // not on this connection either): acknowledged, with no resend to wait after. Anything
  // else is looked at in full, as outside a batch.
  const std::optional<std::uint64_t> system = TSendBatch::SystemResendsNow();
  if (outstanding == 0 && stampKnown_ && system && *system == resendsStamp_) awaitingAck_ = false;
  if (Pump() != 0) ReportLater();
}

void TSendQueue::Wait() {
  if (Empty()) {
    watch_->WantWrite(false);
    wake_.Stop();
    return;
  }
  if (loaded_) {
    // Waiting for room in the socket buffer.
    wake_.Stop();
    watch_->WantWrite(true);
    return;
  }
  watch_->WantWrite(false);
  const Clock::time_point now = Clock::now();
  const Clock::time_point start = NextStart(now);
  wake_.Start(start > now ? start : std::max(nextLook_, now));
}

void TSendQueue::OnWake() {
  const int error = failed_ != 0 ? failed_ : Pump();
  if (error == 0) return;
  watch_->WantWrite(false);
  wake_.Stop();
  if (owner_ != nullptr) owner_->WriteFailed(error);
}

void TSendQueue::OnWritable() {
  OnWake();
}

void TSendQueue::Detach(TWatch* watch) {
  std::list<Item> plain;
  auto own = [&plain](TFanOut::TRun& run) {
    while (std::optional<QByteArray> next = run.TakeNext()) plain.emplace_back(std::move(*next));
  };
  if (run_) own(*run_);
  run_.reset();
  for (Item& item : items_) {
    if (QByteArray* bytes = std::get_if<QByteArray>(&item)) {
      plain.emplace_back(std::move(*bytes));
    } else if (TFanOut::TRun* run = std::get_if<TFanOut::TRun>(&item)) {
      own(*run);
    } else {
      auto& source = std::get<std::unique_ptr<IMessageSource>>(item);
      while (std::optional<QByteArray> next = source->Next()) {
        queuedBytes_ += next->size();
        plain.emplace_back(std::move(*next));
      }
    }
  }
  items_.swap(plain);
  watch_->WantWrite(false);
  watch_ = watch;
  Wait();
}
