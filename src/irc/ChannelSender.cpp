/*
 * Turns the room's talk, notices and CTCP answers into IRC lines and hands them out one at a time
 * as the pace allows. The methods that add lines only fill the outbox; nothing leaves until the
 * owner calls Next, which picks a lane, asks the pacer for the earliest time and returns either a
 * line or the moment to ask again. Room lines, notices and answers are cut to TextBudget, which
 * leaves space for the prefix the server adds. The times passed in must come from one clock, since
 * queue and pace both work with them.
 */
#include "ChannelSender.h"

#include "BridgeWords.h"
#include "ChannelPeople.h"
#include "IrcMessage.h"
#include "IrcSettings.h"
#include "RoomLines.h"

using std::chrono::milliseconds;

namespace {

// Our prefix as others see it, before the server has shown it: the longest nick, user
// and host name that common servers allow.
constexpr qsizetype kLongestPrefix = 30 + 1 + 11 + 1 + 63;
// The room's members named in a names answer at most.
constexpr qsizetype kMostMembers = 1000;

}  // namespace

TChannelSender::TChannelSender(const TIrcLimits& limits, const TRoomWords& words,
                               const QString& channel, std::function<void(const QString&)> note)
    : limits_(limits),
      words_(words),
      channel_(channel),
      note_(std::move(note)),
      outbox_(limits.controlQueueLines, limits.roomQueueLines, limits.choreQueueLines,
              limits.dropNoticeInterval),
      pacer_(limits.pacing),
      answers_(limits.ctcpAnswers, limits.ctcpAnswersPerNick) {}

// The target is counted in UTF-8 bytes, not characters. With a 512-byte limit, no prefix known yet
// (106 bytes assumed), PRIVMSG and #room, the result is 512 - 1 - 106 - 1 - 7 - 1 - 5 - 2 - 2 =
// 387.
qsizetype TChannelSender::TextBudget(const QByteArray& command, const QString& target) const {
  const qsizetype prefix = ownPrefix_.isEmpty() ? kLongestPrefix : ownPrefix_.size();
  // ":" prefix " " command " " target " :" text CR LF
  return kIrcLineLimit - 1 - prefix - 1 - command.size() - 1 - target.toUtf8().size() - 2 - 2;
}

void TChannelSender::RoomLine(const QString& name, const QString& text, bool action,
                              milliseconds now) {
  const QByteArray channel = channel_.toUtf8();
  // A long text becomes several pieces, each a PRIVMSG of its own, queued in reading order.
  for (const QString& piece :
       RoomLineTexts(words_, name, text, action, TextBudget("PRIVMSG", channel_))) {
    const QByteArray line = FormIrcLine("PRIVMSG", {channel}, piece.toUtf8());
    if (!line.isEmpty()) outbox_.PushRoom(line, now);
  }
}

void TChannelSender::RoomArrival(const QString& name, milliseconds now) {
  // Past the cap a newcomer is still announced, just not listed.
  if (roomMembers_.size() < kMostMembers) roomMembers_.append(name);
  outbox_.AddNotice(words_.entered.arg(name), now);
}

void TChannelSender::RoomDeparture(const QString& name, milliseconds now) {
  // Takes out one entry at most: of two members with the same name one stays listed, and a name
  // that was not listed changes nothing.
  roomMembers_.removeOne(name);
  outbox_.AddNotice(words_.left.arg(name), now);
}

bool TChannelSender::Answer(const QString& nick, const TCtcp& question, milliseconds now) {
  const TCtcpContext context{BridgeRealname(), roomMembers_, TextBudget("NOTICE", nick)};
  const QStringList answers = AnswerCtcp(question, context);
  // The answers are formed before the allowance is asked, so a question we do not answer spends
  // none of it.
  if (answers.isEmpty() || !answers_.Allow(TChannelPeople::Fold(nick), now)) return false;
  bool added = false;
  // The push stands left of the || so that each answer is tried even after an earlier one was
  // added; one success is enough for true.
  for (const QString& answer : answers) {
    const QByteArray line = FormIrcLine("NOTICE", {nick.toUtf8()}, answer.toUtf8());
    if (!line.isEmpty()) added = outbox_.PushChore(line) || added;
  }
  return added;
}

void TChannelSender::NoteDrops(milliseconds now) {
  const std::optional<qsizetype> dropped = outbox_.DropNoticeDue(now);
  if (!dropped) return;
  if (note_) {
    note_(QStringLiteral(
              "%1 lines of the room were dropped: they came faster than the channel takes them")
              .arg(*dropped));
  }
  outbox_.PushRoomFirst(
      FormIrcLine("NOTICE", {channel_.toUtf8()},
                  QStringLiteral("(%1 lines of the room were dropped here: they came faster "
                                 "than this channel takes them)")
                      .arg(*dropped)
                      .toUtf8()));
}

TChannelSender::TNext TChannelSender::Next(milliseconds now, bool joined) {
  // Drop notes and closed batches of notices are queued before a lane is chosen, so they can leave
  // in this same call.
  if (joined) {
    NoteDrops(now);
    if (const std::optional<QStringList> notices = outbox_.TakeNotices(now, limits_.noticeGather)) {
      for (const QString& text : NoticeTexts(*notices, TextBudget("NOTICE", channel_))) {
        const QByteArray notice = FormIrcLine("NOTICE", {channel_.toUtf8()}, text.toUtf8());
        if (!notice.isEmpty()) outbox_.PushChore(notice);
      }
    }
  }
  TNext next;
  if (const std::optional<milliseconds> since = outbox_.NoticesSince(); since && joined)
    next.askAt = *since + limits_.noticeGather;  // when the batch closes
  const std::optional<TOutbox::TLane> lane = outbox_.NextLane(joined);
  if (!lane) return next;
  // The line is only looked at here and stays queued if its time has not come; its speed is worked
  // out before Take removes it.
  const QByteArray& line = outbox_.Peek(*lane);
  const bool slow = TSendPacer::IsSlowCommand(line);
  const milliseconds at = *lane == TOutbox::TLane::Chore
                              ? pacer_.NextLeavingRoom(now, line.size(), slow)
                              : pacer_.NextSend(now);
  if (at > now) {
    // The earlier of the two times wins: a batch closing at 5200 and a line allowed at 5600 give
    // 5200.
    next.askAt = next.askAt ? std::min(*next.askAt, at) : at;
    return next;
  }
  next.line = outbox_.Take(*lane);
  // The pace counts the line as sent from here on, so the caller has to write whatever Next
  // returns.
  pacer_.Sent(now, next.line.size(), slow);
  return next;
}

// The room's members and the CTCP allowance are kept, as they do not belong to one connection.
void TChannelSender::Reset() {
  outbox_.ClearConnection();
  pacer_.Reset();
  ownPrefix_.clear();
}
