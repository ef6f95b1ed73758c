#pragma once

#include "RoomEvent.h"

// The room's kinds and sources of events as a library of the host's names them: the
// history's and the page's enumerations have the same members (Line, Action, Arrival,
// Departure; Member, Irc, Browser), so one mapping serves them all.
template <typename Kind>
Kind KindAs(TRoomEventKind kind) {
  switch (kind) {
    case TRoomEventKind::Line:
      return Kind::Line;
    case TRoomEventKind::Action:
      return Kind::Action;
    case TRoomEventKind::Arrival:
      return Kind::Arrival;
    case TRoomEventKind::Departure:
      return Kind::Departure;
  }
  return Kind::Line;
}

template <typename Source>
Source SourceAs(TRoomSource source) {
  switch (source) {
    case TRoomSource::Member:
      return Source::Member;
    case TRoomSource::Irc:
      return Source::Irc;
    case TRoomSource::Browser:
      return Source::Browser;
  }
  return Source::Member;
}
