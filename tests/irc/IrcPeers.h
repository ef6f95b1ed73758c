#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "IrcClient.h"
#include "IrcRoom.h"
#include "IrcSettings.h"

// Failures show texts as UTF-8.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// A room that records what the link tells it, and checks the promise of IIrcRoom on the
// way: a departure only for a presence that arrived and has not left.
class RecordingRoom : public IIrcRoom {
 public:
  void IrcArrived(TIrcPresence presence, const QString& name) override;
  void IrcLeft(TIrcPresence presence) override;
  // Each line as the room's members would read it.
  void IrcLine(const QString& name, const QString& text, bool action) override {
    lines.append(action ? QStringLiteral("* ") + name + u' ' + text
                        : u'<' + name + QStringLiteral("> ") + text);
  }
  void IrcNote(const QString& note) override { notes.append(note); }

  // The names present now, sorted.
  QStringList Present() const;
  bool Has(const QString& name) const { return Present().contains(name); }
  bool HasLine(const QString& line) const { return lines.contains(line); }
  bool HasNote(const QString& part) const;
  QString Notes() const { return notes.join(u'\n'); }

  QMap<TIrcPresence, QString> present;
  QStringList arrivals;    // every name that arrived, in order
  QStringList departures;  // every name that left, in order
  QStringList lines;
  QStringList notes;
  QStringList faults;  // broken promises: a departure of someone not present, ...
};

// The room's words as a room of ours has them.
TRoomWords RoomWords();

// Settings for a link to 127.0.0.1:port, #room, nick, with short deadlines and the room's
// words.
TIrcSettings LinkSettings(quint16 port, const QString& nick,
                          const QString& channel = QStringLiteral("#room"));
