#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// How Kelvane bridges in one channel know each other, with nothing set up on the server:
//
// - A bridge registers with a realname that begins with kBridgeRealname, which is also its
//   answer to CTCP VERSION. Another bridge reads it in the WHO replies for the channel
//   (when it joins, and after each JOIN).
// - Once it knows a bridge, a bridge asks it privately for its room's members:
//     PRIVMSG <bridge> :\x01KELVANE-NAMES\x01
//   and is answered with one NOTICE or more:
//     NOTICE <asker> :\x01KELVANE-NAMES <mark> <name> <name> ...\x01
//   <mark> is "+" while more lines follow and "." on the last; each name is its UTF-8
//   with '%', space and control characters written as %XX. Only the room's own members
//   are named, never the channel's users or another room's members.
// - A room's arrivals and departures go to the channel as NOTICEs in the log's words
//   (TRoomWords::entered and ::left), several of them close together in one NOTICE, each
//   after the other with a space between. The other bridges apply a single one at once,
//   and after any one (a single or several) ask for the names again, since the answer,
//   always the whole list, is what keeps their lists right.
// - A bridge's PRIVMSG to the channel is a member's line or action in the room's words
//   (TRoomWords::said, ::acted), which the other bridges relay under the member's name.

inline constexpr char16_t kBridgeRealname[] = u"Kelvane room bridge";
inline constexpr char16_t kNamesCtcp[] = u"KELVANE-NAMES";

// The realname of a bridge of ours: kBridgeRealname and the program's name.
QString BridgeRealname();

// The room's words, as its log and its members have them: forms with %1 where the name
// goes and %2 where the text goes. The host fills them from the room's own; the link writes
// them into the channel and reads them back from the other bridges.
struct TRoomWords {
  QString said;     // a participant's line: "<%1> %2"
  QString acted;    // an action: "* %1 %2"
  QString entered;  // an arrival: "Information: %1さんが入室しました。"
  QString left;     // a departure: "Information: %1さんが退室しました。"
};

// The text of one name in a names answer, and back (nothing for a malformed one).
QString EncodeBridgeName(const QString& name);
std::optional<QString> DecodeBridgeName(const QString& word);

// The CTCP arguments of the answer for names, each within maxBytes of UTF-8 (a name longer
// than that is left out): "+ a b", ..., ". y z"; "." alone for no names.
QStringList FormNamesAnswer(const QStringList& names, qsizetype maxBytes);

// A line of another bridge, read back: whose it is and what it says. Where a name could end
// in more than one place, the longest of `known` (the names that bridge's room lists) that
// fits is taken, else the shortest; the line as the room shows it is the same either way.
struct TBridgeLine {
  QString name;
  QString text;
  bool action = false;
};
std::optional<TBridgeLine> ReadBridgeLine(const QString& line, const TRoomWords& words,
                                          const QStringList& known = {});

// An arrival or departure notice of a bridge, read back; `Several` for a notice of more
// than one (whose names are not read: the names answer brings them).
struct TRoomNotice {
  enum class TKind { Arrival, Departure, Several };
  TKind kind = TKind::Arrival;
  QString name;
};
std::optional<TRoomNotice> ReadRoomNotice(const QString& text, const TRoomWords& words);
