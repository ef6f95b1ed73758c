#pragma once

#include <QString>
#include <QtGlobal>

// What the browser page knows of an event of the room, in Unicode. The host's bridge makes
// one of every event of the room; a history store makes them from what it has kept.
enum class TWebLineKind : quint8 { Line, Action, Arrival, Departure };
enum class TWebSource : quint8 { Member, Irc, Browser };

struct TWebLine {
  // The room's numbering: one more per event, never reused while seq numbers continue
  // (within one run of the host, or across runs where a history store carries them on).
  quint64 seq = 0;
  qint64 utcMs = 0;  // when the room handled it, milliseconds since the epoch
  TWebLineKind kind = TWebLineKind::Line;
  TWebSource source = TWebSource::Member;
  QString name;  // the participant's name as the members see it
  QString text;  // a line's or an action's text without the name; empty for the others
  // The room's entry of the participant, when the room has one for it (0 otherwise and in
  // lines read from a history store); the page's side uses it to know its own people.
  quint64 participant = 0;
};
