#include "SendQueue.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

TSendQueue::Item TSendQueue::Item::Plain(QByteArray bytes) {
  Item item;
  item.bytes = std::move(bytes);
  return item;
}

TSendQueue::Item TSendQueue::Item::Run(TFanOut* fanOut, TFanOut::Seq seq) {
  Item item;
  item.kind = Shared;
  item.fanOut = fanOut;
  item.from = item.to = seq;
  return item;
}

TSendQueue::Item TSendQueue::Item::From(std::unique_ptr<IMessageSource> source) {
  Item item;
  item.kind = Source;
  item.source = std::move(source);
  return item;
}

TSendQueue::TSendQueue(int fd, TWatch* watch, const Settings& settings, quint64 ownerId)
    : fd_(fd), watch_(watch), settings_(settings), ownerId_(ownerId), wake_([this] { OnWake(); }) {}

TSendQueue::~TSendQueue() {
  DropHeld();
}

void TSendQueue::DropHeld() {
  if (headFanOut_ != nullptr) std::exchange(headFanOut_, nullptr)->Drop(headSeq_);
  for (Item& item : items_) {
    if (item.kind != Item::Shared) continue;
    for (TFanOut::Seq seq = std::max(item.from, item.fanOut->Oldest()); seq <= item.to; ++seq) {
      if (seq >= item.fanOut->Oldest() && item.fanOut->Skip(seq) != ownerId_) {
        item.fanOut->Drop(seq);
      }
    }
    item.from = item.to + 1;
  }
}

int TSendQueue::Send(const QByteArray& message) {
  if (message.isEmpty()) return 0;
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > settings_.bound) return failed_ = ENOBUFS;
  queuedBytes_ += message.size();
  items_.append(Item::Plain(message));
  return items_.size() == 1 && !loaded_ ? Pump() : 0;
}

int TSendQueue::SendShared(const TSharedMessage& message) {
  if (message.Text().isEmpty()) return 0;
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > settings_.bound) return failed_ = ENOBUFS;
  TFanOut& fanOut = message.FanOut();
  fanOut.Hold(message.Seq());
  queuedBytes_ += message.Text().size();
  if (!items_.isEmpty() && items_.back().kind == Item::Shared && items_.back().fanOut == &fanOut &&
      items_.back().to < message.Seq()) {
    // Every number between belongs to a message that skipped this connection.
    items_.back().to = message.Seq();
    return 0;
  }
  items_.append(Item::Run(&fanOut, message.Seq()));
  return items_.size() == 1 && !loaded_ ? Pump() : 0;
}

int TSendQueue::SendFrom(std::unique_ptr<IMessageSource> source) {
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > settings_.bound) return failed_ = ENOBUFS;
  items_.append(Item::From(std::move(source)));
  return items_.size() == 1 && !loaded_ ? Pump() : 0;
}

bool TSendQueue::LoadHead() {
  while (!items_.isEmpty()) {
    Item& item = items_.front();
    switch (item.kind) {
      case Item::Bytes:
        head_ = std::move(item.bytes);
        items_.removeFirst();
        loaded_ = true;
        return true;
      case Item::Shared:
        while (item.from <= item.to) {
          const TFanOut::Seq seq = item.from++;
          if (seq < item.fanOut->Oldest() || item.fanOut->Skip(seq) == ownerId_) continue;
          head_ = item.fanOut->Text(seq);
          headFanOut_ = item.fanOut;
          headSeq_ = seq;
          loaded_ = true;
          if (item.from > item.to) items_.removeFirst();
          return true;
        }
        items_.removeFirst();
        break;
      case Item::Source:
        if (std::optional<QByteArray> next = item.source->Next(); next && !next->isEmpty()) {
          head_ = std::move(*next);
          queuedBytes_ += head_.size();
          loaded_ = true;
          return true;
        } else if (!next) {
          items_.removeFirst();
        }
        break;
    }
  }
  return false;
}

TSendQueue::Clock::time_point TSendQueue::NextStart(Clock::time_point now) {
  return std::max(nextStart_, settings_.rate.NextAllowed(now));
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

int TSendQueue::Pump() {
  while (true) {
    if (!loaded_) {
      if (items_.isEmpty()) break;
      const Clock::time_point now = Clock::now();
      if (NextStart(now) > now) break;  // too soon after the last one
      if (!LoadHead()) break;
      settings_.rate.Take(now);
    }
    const int error = WriteHead();
    if (error == EAGAIN || error == EWOULDBLOCK) break;
    if (error != 0) return failed_ = error;
    queuedBytes_ -= head_.size();
    head_.clear();
    loaded_ = false;
    headOffset_ = 0;
    if (headFanOut_ != nullptr) std::exchange(headFanOut_, nullptr)->Drop(headSeq_);
    nextStart_ = Clock::now() + settings_.spacing;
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
  const Clock::time_point now = Clock::now();
  if (loaded_ || NextStart(now) <= now) {
    // Waiting for room in the socket buffer.
    wake_.Stop();
    watch_->WantWrite(true);
    return;
  }
  watch_->WantWrite(false);
  wake_.Start(NextStart(now));
}

void TSendQueue::OnWake() {
  if (failed_ != 0) return;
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
  QList<Item> plain;
  for (Item& item : items_) {
    switch (item.kind) {
      case Item::Bytes:
        plain.append(std::move(item));
        break;
      case Item::Shared:
        for (TFanOut::Seq seq = std::max(item.from, item.fanOut->Oldest()); seq <= item.to; ++seq) {
          if (item.fanOut->Skip(seq) == ownerId_) continue;
          plain.append(Item::Plain(item.fanOut->Text(seq)));
        }
        break;
      case Item::Source:
        while (std::optional<QByteArray> next = item.source->Next()) {
          queuedBytes_ += next->size();
          plain.append(Item::Plain(std::move(*next)));
        }
        break;
    }
  }
  DropHeld();
  items_.swap(plain);
  watch_->WantWrite(false);
  watch_ = watch;
  Wait();
}
