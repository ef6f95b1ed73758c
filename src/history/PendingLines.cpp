/*
 * Holds lines in two sequences under one mutex: those waiting, and those taken for the transaction
 * under way. Add() appends to the first, Take() moves its oldest lines to the second, and
 * Written() or Failed() empties that again, by forgetting the lines or putting them back. The byte
 * count covers both, so it changes only when a line enters, is dropped or is written.
 */
#include "PendingLines.h"

#include <algorithm>

TPendingLines::TPendingLines(qsizetype mostLines, qsizetype mostBytes)
    : mostLines_(mostLines), mostBytes_(mostBytes) {}

// An estimate, two bytes per UTF-16 unit; what is added for a line is later subtracted by the same
// sum.
qsizetype TPendingLines::Bytes(const THistoryLine& line) {
  return qsizetype(sizeof(THistoryLine)) + (line.name.size() + line.text.size()) * 2;
}

int TPendingLines::Add(THistoryLine line) {
  int dropped = 0;
  {
    const std::lock_guard lock(mutex_);
    bytes_ += Bytes(line);
    waiting_.push_back(std::move(line));
    // Taken lines count towards the bounds but cannot be dropped, and the newest line stays even
    // if it alone exceeds them. With room for 4 and 3 taken, a second waiting line makes 5, and
    // the older waiting one goes.
    while (waiting_.size() > 1 &&
           (qsizetype(taken_.size() + waiting_.size()) > mostLines_ || bytes_ > mostBytes_)) {
      bytes_ -= Bytes(waiting_.front());
      waiting_.pop_front();
      ++dropped;
    }
    dropped_ += dropped;
  }
  changed_.notify_all();
  return dropped;
}

QList<THistoryLine> TPendingLines::Take(int count) {
  const std::lock_guard lock(mutex_);
  QList<THistoryLine> lines;
  while (!waiting_.empty() && lines.size() < count) {
    lines.append(waiting_.front());
    taken_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return lines;
}

void TPendingLines::Written() {
  const std::lock_guard lock(mutex_);
  for (const THistoryLine& line : taken_) bytes_ -= Bytes(line);
  taken_.clear();
}

void TPendingLines::Failed() {
  const std::lock_guard lock(mutex_);
  // Taken lines are older than the waiting ones, so the front is where the order stays right.
  waiting_.insert(waiting_.begin(), std::make_move_iterator(taken_.begin()),
                  std::make_move_iterator(taken_.end()));
  taken_.clear();
}

qsizetype TPendingLines::Size() const {
  const std::lock_guard lock(mutex_);
  return qsizetype(taken_.size() + waiting_.size());
}

quint64 TPendingLines::Dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

QList<THistoryLine> TPendingLines::Between(quint64 after, quint64 until, int limit,
                                           bool newest) const {
  const std::lock_guard lock(mutex_);
  QList<THistoryLine> found;
  auto look = [&](const THistoryLine& line) {
    if (line.seq > after && line.seq < until) found.append(line);
  };
  for (const THistoryLine& line : taken_) look(line);
  for (const THistoryLine& line : waiting_) look(line);
  // Of seqs 1 to 10 with a limit of 3, `newest` keeps 8 to 10, otherwise 1 to 3.
  if (found.size() > limit) {
    if (newest) {
      found.remove(0, found.size() - limit);
    } else {
      found.resize(limit);
    }
  }
  return found;
}

void TPendingLines::Wait(TClock::time_point until, bool forLines) {
  std::unique_lock lock(mutex_);
  // Once closed, this returns at once; without forLines, a notice from Add() does not end it.
  changed_.wait_until(lock, until, [&] { return closed_ || (forLines && !waiting_.empty()); });
}

void TPendingLines::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool TPendingLines::Closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}
