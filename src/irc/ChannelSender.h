#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "CtcpAnswers.h"
#include "Outbox.h"
#include "SendPacer.h"

struct TIrcLimits;
struct TRoomWords;

// What the link sends to its server, and when: its own control lines, the room's
// conversation in the room's words, and the chores, in three lanes (TOutbox) at one pace
// (TSendPacer). A chore leaves only where the pace keeps room for a line of the room
// right after it, so that the room's lines never wait behind chores; the room's arrivals
// and departures within a short time make one notice; a few CTCP questions are answered
// (TCtcpAllowance), the rest dropped. Nothing here touches a socket.
class TChannelSender {
 public:
  // What may be written now, or when to ask again (nothing: when something is added).
  struct TNext {
    QByteArray line;
    std::optional<std::chrono::milliseconds> askAt;
  };

  // limits and words must outlive it; `note` is told of the room's lines dropped.
  TChannelSender(const TIrcLimits& limits, const TRoomWords& words, const QString& channel,
                 std::function<void(const QString&)> note);

  // Our prefix as the server shows it to others (empty: the longest one allowed), which
  // the server puts in front of each line of ours and so counts in its 512 bytes.
  void SetOwnPrefix(const QByteArray& prefix) { ownPrefix_ = prefix; }
  // The bytes of text a line to `target` may carry after `command`.
  qsizetype TextBudget(const QByteArray& command, const QString& target) const;

  // False when its lane is full (nothing kept).
  bool Control(const QByteArray& line) { return outbox_.PushControl(line); }
  bool ControlFirst(const QByteArray& line, const QByteArray& kind) {
    return outbox_.PushControlFirst(line, kind);
  }
  bool Chore(const QByteArray& line) { return outbox_.PushChore(line); }
  // The room's words, cut to fit: a line or an action, an arrival or a departure (whose
  // names the room's members answer has).
  void RoomLine(const QString& name, const QString& text, bool action,
                std::chrono::milliseconds now);
  void RoomArrival(const QString& name, std::chrono::milliseconds now);
  void RoomDeparture(const QString& name, std::chrono::milliseconds now);
  // Answers a CTCP question of nick's, if it is one we answer and the allowance lets us;
  // false when nothing was added.
  bool Answer(const QString& nick, const TCtcp& question, std::chrono::milliseconds now);

  // The next line that may leave at now (the room's and the chores only when `joined`).
  TNext Next(std::chrono::milliseconds now, bool joined);
  // A new connection: control lines, chores and our prefix are forgotten, the pace starts
  // afresh.
  void Reset();
  qsizetype Bytes() const { return outbox_.Bytes(); }

 private:
  void NoteDrops(std::chrono::milliseconds now);

  const TIrcLimits& limits_;
  const TRoomWords& words_;
  QString channel_;
  std::function<void(const QString&)> note_;
  TOutbox outbox_;
  TSendPacer pacer_;
  TCtcpAllowance answers_;
  QStringList roomMembers_;  // in the names answer, at most kMostMembers
  QByteArray ownPrefix_;
};
