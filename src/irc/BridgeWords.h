#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// How Kelvane bridges in one channel know each other, with nothing set up on the server:
//
// - A bridge registers with a realname that begins with kBridgeRealname. Another bridge
//   reads it in the WHO replies for the channel (when it joins) or for a nick (when
//   that nick joins), and answers CTCP VERSION with kBridgeVersion.
// - Once it knows a bridge, a bridge asks it privately for its room's members:
//     PRIVMSG <bridge> :\x01KELVANE-NAMES\x01
//   and is answered with one NOTICE or more:
//     NOTICE <asker> :\x01KELVANE-NAMES <mark> <name> <name> ...\x01
//   <mark> is "+" while more lines follow and "." on the last; each name is its UTF-8
//   with '%', space and control characters written as %XX. Only the room's own members
//   are named, never the channel's users or another room's members.
// - A room's arrivals and departures go to the channel as NOTICEs in the log's words
//   (kArrivalWords / kDepartureWords around the name), which the other bridges read to
//   keep their lists up to date between two answers.
// - A bridge's PRIVMSG to the channel is "<name> line", which the other bridges relay as
//   it stands.

inline constexpr char16_t kBridgeRealname[] = u"Kelvane room bridge";
inline constexpr char16_t kNamesCtcp[] = u"KELVANE-NAMES";
inline constexpr char16_t kArrivalPrefix[] = u"Information: ";
inline constexpr char16_t kArrivalSuffix[] = u"さんが入室しました。";
inline constexpr char16_t kDepartureSuffix[] = u"さんが退室しました。";

// The text of one name in a names answer, and back (nothing for a malformed one).
QString EncodeBridgeName(const QString& name);
std::optional<QString> DecodeBridgeName(const QString& word);

// The CTCP arguments of the answer for names, each within maxBytes of UTF-8 (a name longer
// than that is left out): "+ a b", ..., ". y z"; "." alone for no names.
QStringList FormNamesAnswer(const QStringList& names, qsizetype maxBytes);

// The log's words for an arrival or a departure of `name` ("Information: aliceさんが
// 入室しました。"), as a room gives them to RoomArrival and RoomDeparture.
QString ArrivalWords(const QString& name);
QString DepartureWords(const QString& name);

// An arrival or departure notice of a bridge, read back.
struct TRoomNotice {
  bool arrival = false;
  QString name;
};
std::optional<TRoomNotice> ParseRoomNotice(const QString& text);
