#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <vector>

#include "IrcRoom.h"

// The link's own name for one person the room may list: a channel user, or a member of a
// room that another bridge links to the channel. Never 0, never reused, and given in the
// order people became known (which decides among those who have not spoken).
using TPersonKey = quint64;

// Among those who have not spoken, who is listed first.
enum class TStanding : quint8 {
  LinkedMember,  // a member of another Kelvane room
  Moded,         // a channel user with a mode (an operator, a voice, ...)
  User,          // any other channel user
};

// Which of the channel's people the room lists, at most `most` of them, and the changes
// that bring the room's list there, one at a time, when the caller's pace allows. Those
// listed are the first `most` of: who spoke, the most recent first; then who has not, by
// standing, the earliest first. So a newcomer's roster holds at most `most` of the
// channel, a channel's comings and goings beyond them cost the room nothing, and whoever
// speaks takes the place of who has not. Each arrival told to the room is followed by
// exactly one departure of its presence.
class TRoomListing {
 public:
  TRoomListing(IIrcRoom& room, qsizetype most) : room_(room), most_(most) {}

  // A person the room may list (again: a key already known is left as it is).
  void Add(TPersonKey key, const QString& name, TStanding standing);
  void Remove(TPersonKey key);
  // The person now goes by name: when listed, the old name leaves and the new one arrives.
  void Rename(TPersonKey key, const QString& name);
  // A line of theirs reached the room at now.
  void Spoke(TPersonKey key, std::chrono::milliseconds now);
  // Known, not listed and never spoken: nothing is lost when it is forgotten.
  bool Idle(TPersonKey key) const;
  // Everybody is gone (the link is lost, or out of the channel). Who was listed leaves as
  // the caller's pace allows, unless the same name comes back first: a link that returns
  // lists again whom it listed, without a departure and an arrival in between.
  void RemoveAll();
  // Every listed person leaves the room now, and nobody is known any more.
  void LeaveNow();

  // Whether the room's list differs from what it should be.
  bool HasChange();
  // Tells the room one change: a departure first (so the room never lists more than
  // `most`), else the arrival of the first one who should be listed.
  void TellOne();

  // Listed in the room now (told, departures not yet told included).
  qsizetype Listed() const { return toldKeys_.size() + leaving_.size(); }
  qsizetype Most() const { return most_; }

 private:
  struct TPerson {
    QString name;
    TStanding standing = TStanding::User;
    std::chrono::milliseconds spoke{-1};
    TIrcPresence presence = 0;  // while the room lists it
  };
  struct TLeaving {
    QString name;
    bool linked = false;
    TIrcPresence presence = 0;
  };

  bool Before(TPersonKey a, TPersonKey b) const;
  // The keys that should be listed, in order.
  const std::vector<TPersonKey>& Wanted();
  void Unlist(TPerson& person);

  IIrcRoom& room_;
  qsizetype most_;
  QHash<TPersonKey, TPerson> people_;
  QSet<TPersonKey> toldKeys_;
  QList<TLeaving> leaving_;  // departures not yet told
  std::vector<TPersonKey> wanted_;
  bool dirty_ = false;
  TIrcPresence nextPresence_ = 1;
};
