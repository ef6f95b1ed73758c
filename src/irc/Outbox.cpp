/*
 * Keeps outgoing lines in two queues and counts the room lines it drops. The push methods enforce
 * the bounds, Take empties the control queue before the room queue, and DropNoticeDue hands out
 * the drop count and resets it.
 */
#include "Outbox.h"

bool TOutbox::PushControl(QByteArray line) {
  if (qsizetype(control_.size()) >= controlBound_) return false;
  control_.push_back(std::move(line));
  return true;
}

bool TOutbox::PushControlFirst(QByteArray line, const QByteArray& kind) {
  // The old line goes before the bound is checked, so a replacement succeeds even when the lane is
  // full.
  for (auto it = control_.begin(); it != control_.end(); ++it) {
    if (it->startsWith(kind)) {
      control_.erase(it);
      break;
    }
  }
  if (qsizetype(control_.size()) >= controlBound_) return false;
  control_.push_front(std::move(line));
  return true;
}

void TOutbox::PushRoom(QByteArray line, std::chrono::milliseconds now) {
  // With no room for any line the new one itself is dropped; the loop below would otherwise pop
  // from an empty queue.
  if (roomBound_ <= 0) {
    if (dropped_++ == 0) episodeStart_ = now;
    return;
  }
  while (qsizetype(room_.size()) >= roomBound_) {
    room_.pop_front();
    if (dropped_++ == 0) episodeStart_ = now;
  }
  room_.push_back(std::move(line));
}

std::optional<QByteArray> TOutbox::Take(bool room) {
  if (control_.empty() && !room) return std::nullopt;
  std::deque<QByteArray>& lane = control_.empty() ? room_ : control_;
  if (lane.empty()) return std::nullopt;
  QByteArray line = std::move(lane.front());
  lane.pop_front();
  return line;
}

std::optional<qsizetype> TOutbox::DropNoticeDue(std::chrono::milliseconds now) {
  if (dropped_ == 0) return std::nullopt;
  // An empty room lane makes the notice due at once, whatever the interval.
  if (!room_.empty() && now - episodeStart_ < noticeInterval_) return std::nullopt;
  const qsizetype count = dropped_;
  dropped_ = 0;
  return count;
}

qsizetype TOutbox::Bytes() const {
  qsizetype bytes = 0;
  for (const QByteArray& line : control_) bytes += line.size();
  for (const QByteArray& line : room_) bytes += line.size();
  return bytes;
}
