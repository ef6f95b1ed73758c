#pragma once

#include <QString>
#include <QtGlobal>

// One arrival in the channel, until its departure: the room keeps its own entry for it
// under this key (names alone are not unique: a channel user and a member of a linked
// room may both be "alice").
using TIrcPresence = quint64;

// What the IRC link tells its room, in Unicode (the room converts to its code page).
// The link calls these from its socket and timer handlers on the thread it lives on; they
// must not destroy the link. They come at a pace the room's members can take (TRoomInflow).
// Each arrival is followed by exactly one departure of the same presence, never twice:
// after that person leaves the channel or the room's list (for someone who spoke more
// lately), after the link is lost (unless it is back first with that person), at once
// when the link stops.
class IIrcRoom {
 public:
  // Someone is now present under `name`: a channel user (by nick), or a member of a room
  // that another Kelvane bridge links to the channel (by that member's own name).
  virtual void IrcArrived(TIrcPresence presence, const QString& name) = 0;
  // That arrival has left.
  virtual void IrcLeft(TIrcPresence presence) = 0;
  // A line from the channel: its speaker's name (a nick, or the name of a member of a
  // linked room) and its text, or an action ("/me"); a line of the link's own about the
  // channel (its size, lines dropped) under the channel's name. Free of control and
  // format characters (OutsideText).
  virtual void IrcLine(const QString& name, const QString& text, bool action) = 0;
  // A note for the host's log: connected to the channel, the link lost and why, a
  // certificate that failed verification, lines dropped. Never holds the password.
  virtual void IrcNote(const QString& note) = 0;

 protected:
  ~IIrcRoom() = default;
};
