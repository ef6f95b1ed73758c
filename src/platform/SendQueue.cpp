#include "SendQueue.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

// What the connection's system says of the bytes handed over: how many are not yet
// acknowledged by the peer's system, and how many segments it has resent so far.
struct TTransmission {
  int unacknowledged = 0;
  std::uint32_t resends = 0;
  std::chrono::milliseconds sinceLastAck{0};
  bool closed = false;  // reset or timed out: nothing will be acknowledged any more
};

// False when the descriptor is no TCP connection (nothing to wait for then).
bool ReadUnacknowledged(int fd, TTransmission& state) {
  return ::ioctl(fd, TIOCOUTQ, &state.unacknowledged) == 0;
}

// The resend counters and the connection's state, from TCP_INFO.
bool ReadCounters(int fd, TTransmission& state) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  state.resends = info.tcpi_total_retrans;
  state.sinceLastAck = std::chrono::milliseconds(info.tcpi_last_ack_recv);
  state.closed = info.tcpi_state == TCP_CLOSE;
  return true;
}

}  // namespace

TSendQueue::TSendQueue(int fd, TWatch* watch, const Settings& settings)
    : fd_(fd), watch_(watch), settings_(settings), wake_([this] { OnWake(); }) {}

TSendQueue::~TSendQueue() = default;

int TSendQueue::Add(Item item, qsizetype bytes) {
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > settings_.bound) return failed_ = ENOBUFS;
  queuedBytes_ += bytes;
  items_.push_back(std::move(item));
  return items_.size() == 1 && !loaded_ ? Pump() : 0;
}

int TSendQueue::Send(const QByteArray& message) {
  if (message.isEmpty()) return 0;
  Item item;
  item.bytes = message;
  return Add(std::move(item), message.size());
}

int TSendQueue::SendFrom(std::unique_ptr<IMessageSource> source) {
  Item item;
  item.kind = Item::Source;
  item.source = std::move(source);
  return Add(std::move(item), 0);
}

void TSendQueue::Take(TFanOut::TRun run) {
  if (failed_ != 0) return;  // released with the run
  if (queuedBytes_ > settings_.bound) {
    failed_ = ENOBUFS;
    wake_.Start(Clock::now());  // reported from the event loop unless Flush() comes first
    return;
  }
  const bool idle = Empty();
  queuedBytes_ += run.LastSize();
  // Joined to the last run where it follows it: one item for many messages.
  if (items_.empty() || items_.back().kind != Item::Shared ||
      !items_.back().run->Append(std::move(run))) {
    Item item;
    item.kind = Item::Shared;
    item.run.emplace(std::move(run));
    items_.push_back(std::move(item));
  }
  // Sent by Flush() or, failing that, from the event loop.
  if (idle) wake_.Start(Clock::now());
}

int TSendQueue::Flush() {
  if (failed_ != 0) return failed_;
  if (loaded_ || items_.empty()) return 0;  // waiting for room, or nothing to send
  return Pump();
}

bool TSendQueue::LoadHead() {
  while (!items_.empty()) {
    Item& item = items_.front();
    switch (item.kind) {
      case Item::Bytes:
        head_ = std::move(item.bytes);
        items_.pop_front();
        loaded_ = true;
        return true;
      case Item::Shared:
        if (std::optional<QByteArray> next = item.run->TakeNext()) {
          head_ = std::move(*next);
          if (item.run->Done()) items_.pop_front();
          loaded_ = true;
          return true;
        }
        items_.pop_front();
        break;
      case Item::Source:
        if (std::optional<QByteArray> next = item.source->Next(); next && !next->isEmpty()) {
          head_ = std::move(*next);
          queuedBytes_ += head_.size();
          loaded_ = true;
          return true;
        } else if (!next) {
          items_.pop_front();
        }
        break;
    }
  }
  return false;
}

TSendQueue::Clock::time_point TSendQueue::NextStart(Clock::time_point now) {
  return std::max({nextStart_, marginUntil_, settings_.rate.NextAllowed(now)});
}

bool TSendQueue::Acknowledged(Clock::time_point now) {
  if (!awaitingAck_) return true;
  const TAcknowledgementPacing& pacing = settings_.acknowledgements;
  TTransmission state;
  if (!ReadUnacknowledged(fd_, state)) {
    awaitingAck_ = false;
    return true;
  }
  if (state.unacknowledged > 0 && ReadCounters(fd_, state) && state.closed) {
    awaitingAck_ = false;
    return true;  // the connection is gone: the next write reports how
  }
  if (state.unacknowledged > 0) {
    // Looked at again after as long as it has waited since it was due (so at doubling
    // intervals), at most the interval; rarely once it has waited long.
    seenUnacknowledged_ = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - nextStart_);
    const auto interval = now - handedAt_ > pacing.slowAfter
                              ? pacing.slowLookInterval
                              : std::clamp(waited, pacing.firstLook, pacing.lookInterval);
    nextLook_ = now + std::max(interval, std::chrono::milliseconds(1));
    return false;
  }
  awaitingAck_ = false;
  if (ReadCounters(fd_, state) && state.resends != resends_) {
    // Resent: the message reached the peer's program only as this acknowledgement came,
    // some time after the last look that still found it unacknowledged.
    resends_ = state.resends;
    const Clock::time_point ackAt = std::max(seenUnacknowledged_, now - state.sinceLastAck);
    marginUntil_ = ackAt + pacing.resendMargin;
  }
  return marginUntil_ <= now;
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
  nextStart_ = now + settings_.spacing;
  awaitingAck_ = true;
  handedAt_ = seenUnacknowledged_ = now;
  nextLook_ = nextStart_;
  if (!countersKnown_) {
    // Resends before the first message (of the connection's set-up) are not its own.
    TTransmission state;
    if (ReadCounters(fd_, state)) resends_ = state.resends;
    countersKnown_ = true;
  }
}

int TSendQueue::Pump() {
  while (true) {
    if (!loaded_) {
      if (items_.empty()) break;
      const Clock::time_point now = Clock::now();
      if (NextStart(now) > now) break;  // too soon after the last one
      if (!Acknowledged(now)) break;    // the last one is not acknowledged yet
      if (!LoadHead()) break;
      settings_.rate.Take(now);
    }
    const int error = WriteHead();
    if (error == EAGAIN || error == EWOULDBLOCK) break;
    if (error != 0) return failed_ = error;
    HandedOver(Clock::now());
  }
  Wait();
  if (Empty() && onEmpty) onEmpty();
  return 0;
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
  if (failed_ != 0) {
    wake_.Stop();
    watch_->WantWrite(false);
    if (onWriteError) onWriteError(failed_);
    return;
  }
  const int error = Pump();
  if (error == 0) return;
  watch_->WantWrite(false);
  wake_.Stop();
  if (onWriteError) onWriteError(error);
}

void TSendQueue::OnWritable() {
  OnWake();
}

void TSendQueue::Detach(TWatch* watch) {
  std::list<Item> plain;
  for (Item& item : items_) {
    switch (item.kind) {
      case Item::Bytes:
        plain.push_back(std::move(item));
        break;
      case Item::Shared:
        while (std::optional<QByteArray> next = item.run->TakeNext()) {
          Item own;
          own.bytes = std::move(*next);
          plain.push_back(std::move(own));
        }
        break;
      case Item::Source:
        while (std::optional<QByteArray> next = item.source->Next()) {
          queuedBytes_ += next->size();
          Item own;
          own.bytes = std::move(*next);
          plain.push_back(std::move(own));
        }
        break;
    }
  }
  items_.swap(plain);
  watch_->WantWrite(false);
  watch_ = watch;
  Wait();
}
