#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "IrcRoom.h"
#include "RateLimit.h"
#include "RoomListing.h"

// What the channel may make the room send. Each line, arrival and departure that the link
// tells the room is one message to every member, and a member is sent at most 10 messages
// a second (the room's spacing of 100 ms), shared with the room's own lines.
struct TInflowLimits {
  // The channel as a whole: 5 at once, then 3 a second. That leaves 7 of every member's 10
  // to the room's own lines and comings and goings, and a member's line waits at most half
  // a second behind a burst. A lively channel (a line every second or two) never reaches it.
  TRate channel{5, 3};
  // One nick: 10 at once (a short paste passes whole), then 1 a second, more than anyone
  // types for long; so no nick takes more than a third of the channel's share, and one
  // that floods leaves the rest to the others. Other bridges are held by their own link's
  // pace (2.4 lines a second at most) and have only the channel's.
  TRate nick{10, 1};
  // Lines that wait for the channel's allowance; past it the oldest are dropped. 10 is about
  // 3 s of the channel's rate, so a line reaches the room at most that late.
  qsizetype waitingLines = 10;
  // Arrivals and departures go in what lines leave: they never take the last 2 of the burst.
  double keptForLines = 2;
  // Nicks whose allowance is remembered (those not back to full); a nick beyond them has
  // the channel's allowance only.
  qsizetype rememberedNicks = 4096;
  // A flood has ended once no line has been dropped for `dropQuiet` and none waits; drops
  // that go on are told of at least every `dropReport`.
  std::chrono::milliseconds dropQuiet{2000};
  std::chrono::milliseconds dropReport{60000};
};

// The pace of everything the link tells the room: the channel's lines, and the changes of
// the room's list of its people (from TRoomListing), lines first. Past its allowance a
// line waits, and past the waiting bound the oldest is dropped; once the flood has ended (or
// every `dropReport` while it does not) the room hears, once, how many were dropped, as a
// line of the channel's own. Nothing here touches a socket; time comes from `now`, and
// `wake` is asked to call Flow() again after a delay when something waits.
class TRoomInflow {
 public:
  using TClock = std::function<std::chrono::milliseconds()>;
  using TWake = std::function<void(std::chrono::milliseconds delay)>;
  // Told when a line of speaker (its key) has reached the room under name.
  using TDelivered = std::function<void(const QString& speaker, const QString& name)>;

  TRoomInflow(IIrcRoom& room, TRoomListing& listing, const QString& channel,
              const TInflowLimits& limits, TClock now, TWake wake, TDelivered delivered);

  // A line of the channel, said by the nick whose key is speaker (with its own allowance
  // when `ownAllowance`), shown as said by name.
  void Line(const QString& speaker, bool ownAllowance, const QString& name, const QString& text,
            bool action);
  // A line of the link's own about the channel (its size), under the channel's name.
  void ChannelLine(const QString& text);
  // Tells the room what the allowance lets through now.
  void Flow();
  // Forgets the waiting lines and the drops (the link stops).
  void Clear();

  qsizetype Waiting() const { return qsizetype(waiting_.size()); }

 private:
  struct TLine {
    QString speaker;
    QString name;
    QString text;
    bool action = false;
  };

  bool NickAllows(const QString& speaker, std::chrono::milliseconds now);
  void Drop(std::chrono::milliseconds now);
  // When the room is to hear of the drops: now or earlier when due, nothing without drops.
  std::optional<std::chrono::milliseconds> DropReportAt() const;

  IIrcRoom& room_;
  TRoomListing& listing_;
  QString channel_;
  TInflowLimits limits_;
  TClock now_;
  TWake wake_;
  TDelivered delivered_;
  TRateLimit channelAllowance_;
  QHash<QString, TRateLimit> nicks_;
  std::chrono::milliseconds nicksForgotten_{0};
  std::deque<TLine> waiting_;
  qsizetype dropped_ = 0;
  std::chrono::milliseconds dropsSince_{0};
  std::chrono::milliseconds lastDrop_{0};
  bool flowing_ = false;
};
