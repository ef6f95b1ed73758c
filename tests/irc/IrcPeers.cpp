/*
 * Keeps a ledger of the presences a link reports, noting a broken arrive-then-leave order in
 * faults instead of stopping the run, and supplies the words and settings such a link is given.
 */
#include "IrcPeers.h"

#include <algorithm>

void RecordingRoom::IrcArrived(TIrcPresence presence, const QString& name) {
  if (present.contains(presence))
    faults.append(QStringLiteral("presence %1 arrived twice").arg(presence));
  // A repeated arrival still counts: the new name replaces the old one here, while arrivals keeps
  // both.
  present.insert(presence, name);
  arrivals.append(name);
}

void RecordingRoom::IrcLeft(TIrcPresence presence) {
  if (!present.contains(presence)) {
    faults.append(QStringLiteral("presence %1 left without being present").arg(presence));
    return;
  }
  // Only the presence is passed in, so the name logged is the one stored at arrival.
  departures.append(present.take(presence));
}

QStringList RecordingRoom::Present() const {
  QStringList names = present.values();
  // values() comes in presence order; sorting makes the result depend on names alone.
  names.sort();
  return names;
}

bool RecordingRoom::HasNote(const QString& part) const {
  return std::any_of(notes.begin(), notes.end(),
                     [&](const QString& note) { return note.contains(part); });
}

TRoomWords RoomWords() {
  // %1 is the name and %2 the text, giving the same shapes IrcLine records.
  return {QStringLiteral("<%1> %2"), QStringLiteral("* %1 %2"),
          QStringLiteral("Information: %1さんが入室しました。"),
          QStringLiteral("Information: %1さんが退室しました。")};
}

TIrcSettings LinkSettings(quint16 port, const QString& nick, const QString& channel) {
  TIrcSettings settings;
  settings.words = RoomWords();
  settings.target.host = QStringLiteral("127.0.0.1");
  settings.target.port = port;
  settings.target.channel = channel;
  settings.nick = nick;
  settings.limits.firstRetry = std::chrono::milliseconds(200);
  settings.limits.longestRetry = std::chrono::milliseconds(1000);
  settings.limits.connectDeadline = std::chrono::seconds(5);
  settings.limits.joinDeadline = std::chrono::seconds(10);
  return settings;
}
