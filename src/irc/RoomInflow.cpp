/*
 * Meters what reaches the room through one shared allowance. Line() charges the speaker's own
 * allowance, queues the line and calls Flow(), which tells a due drop report first, then waiting
 * lines, then changes of the listing, each paid for from channelAllowance_. When the allowance
 * runs short, or a drop report is still to come, Flow() asks wake_ for a later call. Changes in
 * the listing are noticed only when Flow() runs.
 */
#include "RoomInflow.h"

#include <algorithm>
#include <utility>

using std::chrono::milliseconds;

namespace {
// The buckets' clock at `now` on the link's clock of milliseconds, and back (rounded up, so
// that a wake-up is never early).
TRateLimit::Clock::time_point At(milliseconds now) {
  return TRateLimit::Clock::time_point(now);
}
milliseconds Ms(TRateLimit::Clock::time_point at) {
  return std::chrono::ceil<milliseconds>(at.time_since_epoch());
}
}  // namespace

TRoomInflow::TRoomInflow(IIrcRoom& room, TRoomListing& listing, const QString& channel,
                         const TInflowLimits& limits, TClock now, TWake wake, TDelivered delivered)
    : room_(room),
      listing_(listing),
      channel_(channel),
      limits_(limits),
      now_(std::move(now)),
      wake_(std::move(wake)),
      delivered_(std::move(delivered)),
      channelAllowance_(limits.channel) {}

bool TRoomInflow::NickAllows(const QString& speaker, milliseconds now) {
  if (limits_.nick.perSecond <= 0) return true;
  auto found = nicks_.find(speaker);
  if (found == nicks_.end()) {
    // The sweep walks the whole table, so a stream of new nicks may set it off at most once a
    // second.
    if (nicks_.size() >= limits_.rememberedNicks && now - nicksForgotten_ >= milliseconds(1000)) {
      nicksForgotten_ = now;
      nicks_.removeIf([now](auto entry) { return entry.value().Full(At(now)); });
    }
    if (nicks_.size() >= limits_.rememberedNicks) return true;  // the channel's alone
    found = nicks_.insert(speaker, TRateLimit(limits_.nick));
  }
  return found->Take(At(now));
}

void TRoomInflow::Drop(milliseconds now) {
  // dropsSince_ stays at the first drop of a run while lastDrop_ follows the newest;
  // DropReportAt() needs both.
  if (dropped_++ == 0) dropsSince_ = now;
  lastDrop_ = now;
}

std::optional<milliseconds> TRoomInflow::DropReportAt() const {
  if (dropped_ == 0) return std::nullopt;
  const milliseconds latest = dropsSince_ + limits_.dropReport;
  if (!waiting_.empty()) return latest;
  // With the default limits, drops from 10 s to 12 s are reported at 14 s; if they went on, at 70
  // s at the latest.
  return std::min(latest, lastDrop_ + limits_.dropQuiet);
}

void TRoomInflow::Line(const QString& speaker, bool ownAllowance, const QString& name,
                       const QString& text, bool action) {
  const milliseconds now = now_();
  if (ownAllowance && !NickAllows(speaker, now)) {
    Drop(now);
  } else {
    waiting_.push_back({speaker, name, text, action});
    // The new line is queued before the oldest goes, so the newest survives, even with a bound of
    // zero.
    if (qsizetype(waiting_.size()) > std::max<qsizetype>(1, limits_.waitingLines)) {
      waiting_.pop_front();
      Drop(now);
    }
  }
  Flow();
}

void TRoomInflow::ChannelLine(const QString& text) {
  // The empty speaker keeps delivered_ from being told of this line.
  Line(QString(), false, channel_, text, false);
}

void TRoomInflow::Flow() {
  // The nested call can leave at once, as the running loop looks at the queue, the drops and the
  // listing afresh on every turn.
  if (flowing_) return;  // told the room, which told us something back
  flowing_ = true;
  std::optional<milliseconds> wakeAt;
  while (true) {
    const milliseconds now = now_();
    const std::optional<milliseconds> reportAt = DropReportAt();
    if (reportAt && *reportAt <= now) {
      if (!channelAllowance_.Take(At(now))) {
        wakeAt = Ms(channelAllowance_.NextAllowed(At(now)));
        break;
      }
      // Zeroed before the room is told, so a drop during that call starts a new count instead of
      // being lost.
      const qsizetype dropped = std::exchange(dropped_, 0);
      room_.IrcLine(channel_,
                    QStringLiteral("(%1 lines of %2 were dropped here: they came faster than "
                                   "this room takes them)")
                        .arg(dropped)
                        .arg(channel_),
                    false);
    } else if (!waiting_.empty()) {
      if (!channelAllowance_.Take(At(now))) {
        wakeAt = Ms(channelAllowance_.NextAllowed(At(now)));
        break;
      }
      // Taken out of the queue first, because the room may call back into Line() and change
      // waiting_ meanwhile.
      const TLine line = std::move(waiting_.front());
      waiting_.pop_front();
      room_.IrcLine(line.name, line.text, line.action);
      if (delivered_ && !line.speaker.isEmpty()) delivered_(line.speaker, line.name);
    } else if (listing_.HasChange()) {
      if (!channelAllowance_.Take(At(now), limits_.keptForLines)) {
        wakeAt = Ms(channelAllowance_.NextAllowed(At(now), limits_.keptForLines));
        break;
      }
      listing_.TellOne();
    } else {
      wakeAt = reportAt;
      break;
    }
  }
  flowing_ = false;
  if (wakeAt && wake_) wake_(std::max(milliseconds(1), *wakeAt - now_()));
}

void TRoomInflow::Clear() {
  // channelAllowance_ is left as it is: what was already spent still counts against the lines that
  // come next.
  waiting_.clear();
  nicks_.clear();
  dropped_ = 0;
}
