#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "NameList.h"

// Where a participant of the room takes part from: a member's connection to the host, the
// IRC link (a channel user, or a member of a room that another bridge links), or the
// browser page.
enum class TRoomSource : quint8 { Member, Irc, Browser };

enum class TRoomEventKind : quint8 { Line, Action, Arrival, Departure };

// Something said or done in the room, as the room has just handled it (logged it and told
// its members). Names and texts are bytes in the room's code page, cleaned as the members
// received them.
struct TRoomEvent {
  // The room's numbering of its events: one more for each, from the number the room was
  // given to start with (THostSide::SetNextSequence), never reused while it runs.
  quint64 seq = 0;
  // When the room handled it: milliseconds since the epoch, UTC.
  qint64 utcMs = 0;
  TRoomEventKind kind = TRoomEventKind::Line;
  TRoomSource source = TRoomSource::Member;
  // The participant's entry in the name list; 0 for a speaker the room does not list
  // (an IRC user beyond the channel's listed people).
  TConnectionId participant = 0;
  QByteArray name;
  // The line (Line, Action) without the name in front; empty for arrivals and departures.
  QByteArray text;
};
