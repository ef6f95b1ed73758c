#pragma once

#include <QByteArray>
#include <chrono>
#include <deque>
#include <optional>

// The lines waiting for the server, in two lanes. The control lane (registration, PONG,
// WHO, CTCP answers) goes first and holds at most `controlBound` lines: past it a new one
// is refused, so that a server asking without end cannot grow it. The room lane holds
// the room's lines and notices, at most `roomBound` lines: past it the oldest are dropped
// and counted. A drop episode lasts from the first drop until the room lane has run
// empty; its count is due then, or once it has lasted `noticeInterval`, whichever comes
// first, so that one notice tells of many drops.
class TOutbox {
 public:
  TOutbox(qsizetype controlBound, qsizetype roomBound, std::chrono::milliseconds noticeInterval)
      : controlBound_(controlBound), roomBound_(roomBound), noticeInterval_(noticeInterval) {}

  // False (and nothing kept) when the control lane is full.
  bool PushControl(QByteArray line);
  // Ahead of everything else waiting, in place of a waiting line that begins with the
  // same `kind` (a PONG: one answer for all the PINGs that came meanwhile).
  bool PushControlFirst(QByteArray line, const QByteArray& kind);
  // Drops the oldest room line when the room lane is full; now starts an episode.
  void PushRoom(QByteArray line, std::chrono::milliseconds now);

  bool Empty() const { return control_.empty() && room_.empty(); }
  // The next line to send, control first (the room lane only when `room`); nothing when
  // there is none.
  std::optional<QByteArray> Take(bool room = true);
  bool HasControl() const { return !control_.empty(); }
  bool HasRoom() const { return !room_.empty(); }
  // The number of room lines dropped in the episode when its notice is due at now (and
  // a new count begins), else nothing.
  std::optional<qsizetype> DropNoticeDue(std::chrono::milliseconds now);

  // Forgets the control lane (a new connection); the room lane waits for the next one.
  void ClearControl() { control_.clear(); }
  qsizetype ControlLines() const { return qsizetype(control_.size()); }
  qsizetype RoomLines() const { return qsizetype(room_.size()); }
  qsizetype Bytes() const;

 private:
  qsizetype controlBound_;
  qsizetype roomBound_;
  std::chrono::milliseconds noticeInterval_;
  std::deque<QByteArray> control_;
  std::deque<QByteArray> room_;
  qsizetype dropped_ = 0;
  std::chrono::milliseconds episodeStart_{0};
};
