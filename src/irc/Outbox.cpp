/*
 * Holds the lines waiting for the server and decides which goes next. A sender asks NextLane for
 * the lane, may look at its line with Peek, and removes it with Take. Nothing here reads a clock:
 * the caller passes `now`, and all these times must come from the same clock, since they are
 * subtracted from each other.
 */
#include "Outbox.h"

#include <utility>

bool TOutbox::PushControl(QByteArray line) {
  std::deque<QByteArray>& control = Lane(TLane::Control);
  if (qsizetype(control.size()) >= controlBound_) return false;
  control.push_back(std::move(line));
  return true;
}

bool TOutbox::PushChore(QByteArray line) {
  std::deque<QByteArray>& chores = Lane(TLane::Chore);
  if (qsizetype(chores.size()) >= choreBound_) return false;
  chores.push_back(std::move(line));
  return true;
}

bool TOutbox::PushControlFirst(QByteArray line, const QByteArray& kind) {
  std::deque<QByteArray>& control = Lane(TLane::Control);
  // The old line goes before the bound is tested, so a full lane still accepts its replacement;
  // only without a line of that kind does a full lane refuse.
  for (auto it = control.begin(); it != control.end(); ++it) {
    if (it->startsWith(kind)) {
      control.erase(it);
      break;
    }
  }
  if (qsizetype(control.size()) >= controlBound_) return false;
  control.push_front(std::move(line));
  return true;
}

void TOutbox::PushRoom(QByteArray line, std::chrono::milliseconds now) {
  std::deque<QByteArray>& room = Lane(TLane::Room);
  // Without this case a bound of 0 would make the loop below pop from an empty lane.
  if (roomBound_ <= 0) {
    if (dropped_++ == 0) episodeStart_ = now;
    return;
  }
  // More than one line can go here, since PushRoomFirst adds without testing the bound: at a bound
  // of 100 with 101 waiting, two are dropped.
  while (qsizetype(room.size()) >= roomBound_) {
    room.pop_front();
    // Only the first drop sets the start; later ones leave it, so the interval runs from the
    // beginning of the episode.
    if (dropped_++ == 0) episodeStart_ = now;
  }
  room.push_back(std::move(line));
}

void TOutbox::AddNotice(const QString& text, std::chrono::milliseconds now) {
  // Later notices do not move the time, so a steady flow of them cannot put the batch off.
  if (notices_.isEmpty()) noticesSince_ = now;
  if (notices_.size() < choreBound_) notices_.append(text);
}

std::optional<QStringList> TOutbox::TakeNotices(std::chrono::milliseconds now,
                                                std::chrono::milliseconds gather) {
  if (notices_.isEmpty() || now - noticesSince_ < gather) return std::nullopt;
  return std::exchange(notices_, {});
}

std::optional<std::chrono::milliseconds> TOutbox::NoticesSince() const {
  if (notices_.isEmpty()) return std::nullopt;
  return noticesSince_;
}

std::optional<TOutbox::TLane> TOutbox::NextLane(bool joined) const {
  if (!Lane(TLane::Control).empty()) return TLane::Control;
  // Before the channel is joined, room lines and chores stay queued.
  if (!joined) return std::nullopt;
  if (!Lane(TLane::Room).empty()) return TLane::Room;
  if (!Lane(TLane::Chore).empty()) return TLane::Chore;
  return std::nullopt;
}

const QByteArray& TOutbox::Peek(TLane lane) const {
  // Gives the returned reference something that outlives the call. A reference to a waiting line
  // holds only until that line leaves its lane.
  static const QByteArray none;
  const std::deque<QByteArray>& queue = Lane(lane);
  return queue.empty() ? none : queue.front();
}

QByteArray TOutbox::Take(TLane lane) {
  std::deque<QByteArray>& queue = Lane(lane);
  if (queue.empty()) return {};
  QByteArray line = std::move(queue.front());
  queue.pop_front();
  return line;
}

std::optional<qsizetype> TOutbox::DropNoticeDue(std::chrono::milliseconds now) {
  if (dropped_ == 0) return std::nullopt;
  // An empty lane makes the count due at once. Otherwise, with an interval of 60000 ms and a first
  // drop at 10000, it is due from 70000 on.
  if (!Lane(TLane::Room).empty() && now - episodeStart_ < noticeInterval_) return std::nullopt;
  const qsizetype count = dropped_;
  dropped_ = 0;
  return count;
}

// The count of dropped lines stays as well, so it can still be told on the next connection.
void TOutbox::ClearConnection() {
  Lane(TLane::Control).clear();
  Lane(TLane::Chore).clear();
}

qsizetype TOutbox::Bytes() const {
  qsizetype bytes = 0;
  for (const std::deque<QByteArray>& lane : lanes_) {
    for (const QByteArray& line : lane) bytes += line.size();
  }
  // A QString holds UTF-16, two bytes for each unit.
  for (const QString& notice : notices_) bytes += notice.size() * 2;
  return bytes;
}
