#pragma once

#include <QString>
#include <QStringList>

#include "BridgeWords.h"

// What the room's words become in the channel. Pure: the caller sends each text as the
// trailing parameter of one PRIVMSG or NOTICE. Every control and format character of the
// room's text is a space first (OutsideText::Clean), so that a line of the room is never a
// command, a CTCP, or a name turned around.

// A line (or an action) of the room's, in the room's words around its speaker's name, cut
// into pieces of at most `budget` bytes of UTF-8, the name in each. A name that would leave
// little room for the text is cut (at a character). Nothing for a line of spaces only.
QStringList RoomLineTexts(const TRoomWords& words, const QString& name, const QString& text,
                          bool action, qsizetype budget);

// Arrival and departure notices close together, as few texts as `budget` allows: each
// after the other with a space between; one that is too long alone is cut into pieces.
QStringList NoticeTexts(const QStringList& notices, qsizetype budget);
