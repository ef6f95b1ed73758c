#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <deque>
#include <optional>

// The lines waiting for the server, in three lanes, taken in this order:
// - control (registration, PONG, our PING, JOIN): at most `controlBound` lines; past it a
//   new one is refused, so that a server asking without end cannot grow it;
// - the room's conversation: at most `roomBound` lines; past it the oldest are dropped and
//   counted. A drop episode lasts from the first drop until the lane has run empty; its
//   count is due then, or once it has lasted `noticeInterval`, whichever comes first, so
//   that one notice tells of many drops;
// - chores (notices, WHO, the bridges' names questions and answers, CTCP answers): at most
//   `choreBound` lines; past it a new one is refused.
// Beside them wait the room's arrival and departure notices not yet made lines, so that
// those close together make one line.
class TOutbox {
 public:
  enum class TLane { Control, Room, Chore };

  TOutbox(qsizetype controlBound, qsizetype roomBound, qsizetype choreBound,
          std::chrono::milliseconds noticeInterval)
      : controlBound_(controlBound),
        roomBound_(roomBound),
        choreBound_(choreBound),
        noticeInterval_(noticeInterval) {}

  // False (and nothing kept) when the lane is full.
  bool PushControl(QByteArray line);
  bool PushChore(QByteArray line);
  // Ahead of everything else waiting, in place of a waiting line that begins with the
  // same `kind` (a PONG: one answer for all the PINGs that came meanwhile).
  bool PushControlFirst(QByteArray line, const QByteArray& kind);
  // Drops the oldest room line when the room lane is full; now starts an episode.
  void PushRoom(QByteArray line, std::chrono::milliseconds now);
  // Ahead of the room's lines (the notice of those dropped).
  void PushRoomFirst(QByteArray line) { Lane(TLane::Room).push_front(std::move(line)); }
  // A notice of the room's (an arrival, a departure) that waits to be made a line; the
  // first of a batch at now.
  void AddNotice(const QString& text, std::chrono::milliseconds now);
  // The notices of the batch once it has waited `gather`, and a new batch begins.
  std::optional<QStringList> TakeNotices(std::chrono::milliseconds now,
                                         std::chrono::milliseconds gather);
  // When the waiting batch of notices began; nothing without one.
  std::optional<std::chrono::milliseconds> NoticesSince() const;

  // The lane of the next line: control first; the others only when `joined`, the room's
  // before the chores. Nothing when none waits.
  std::optional<TLane> NextLane(bool joined) const;
  // The next line of lane, left in it; and taken.
  const QByteArray& Peek(TLane lane) const;
  QByteArray Take(TLane lane);
  // The number of room lines dropped in the episode when its notice is due at now (and
  // a new count begins), else nothing.
  std::optional<qsizetype> DropNoticeDue(std::chrono::milliseconds now);

  // Forgets the control lane and the chores (a new connection); the room's lines and
  // notices wait for the next one.
  void ClearConnection();
  qsizetype ControlLines() const { return qsizetype(Lane(TLane::Control).size()); }
  qsizetype RoomLines() const { return qsizetype(Lane(TLane::Room).size()); }
  qsizetype Bytes() const;

 private:
  std::deque<QByteArray>& Lane(TLane lane) { return lanes_[size_t(lane)]; }
  const std::deque<QByteArray>& Lane(TLane lane) const { return lanes_[size_t(lane)]; }

  qsizetype controlBound_;
  qsizetype roomBound_;
  qsizetype choreBound_;
  std::chrono::milliseconds noticeInterval_;
  std::array<std::deque<QByteArray>, 3> lanes_;  // by TLane
  QStringList notices_;
  std::chrono::milliseconds noticesSince_{0};
  qsizetype dropped_ = 0;
  std::chrono::milliseconds episodeStart_{0};
};
