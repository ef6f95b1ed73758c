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
#include <string>

#include "IrcRoom.h"
#include "IrcSettings.h"
#include "NgircdHost.h"
#include "RawPeer.h"

// A room that records what the link tells it, and checks the promise of IIrcRoom on the
// way: a departure only for a presence that arrived and has not left.
class RecordingRoom : public IIrcRoom {
 public:
  void IrcArrived(TIrcPresence presence, const QString& name) override;
  void IrcLeft(TIrcPresence presence) override;
  void IrcLine(const QString& line) override { lines.append(line); }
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

// A plain IRC client of the test's own on a socket: registers, joins, answers PING, and
// keeps every line it receives. Its reads run the event loop.
class IrcClient {
 public:
  // Connects to 127.0.0.1:port, registers as nick and joins channel (when given), waiting
  // for the end of its names list. False when that does not happen within 10 s.
  bool Connect(quint16 port, const QByteArray& nick, const QByteArray& channel = {});
  // Takes a connection accepted by the test (the client then plays the server's side).
  void Adopt(RawPeer peer) { peer_ = std::make_unique<RawPeer>(std::move(peer)); }
  void Send(const QByteArray& line);  // CR LF added
  RawPeer* Peer() { return peer_.get(); }
  // The link closed the connection (seen by a read).
  bool Closed() const { return closed_; }
  // Reads for up to `deadline` until a line for which `match` holds has arrived (lines
  // before it are kept); returns that line.
  std::optional<QByteArray> WaitFor(const std::function<bool(const QByteArray&)>& match,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // A line that holds `part`.
  std::optional<QByteArray> WaitForPart(
      const QByteArray& part, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads what comes within `time`.
  void ReadFor(std::chrono::milliseconds time);
  // The trailing parameters of every PRIVMSG (or NOTICE) to `target` received so far.
  QList<QByteArray> Texts(const QByteArray& command, const QByteArray& target) const;
  void Close() { peer_.reset(); }
  bool Open() const { return peer_ && peer_->Valid() && !closed_; }

  QList<QByteArray> lines;

 private:
  bool ReadOnce(std::chrono::milliseconds deadline);
  std::unique_ptr<RawPeer> peer_;
  QByteArray partial_;
  bool closed_ = false;
};

// An ngircd of the test's own, and the reason when it did not start.
struct TestServer {
  NgircdHost host;
  std::string problem;
  bool Start(NgircdConfig config);
};

// Settings for a link to 127.0.0.1:port, #room, nick, with short deadlines.
TIrcSettings LinkSettings(quint16 port, const QString& nick,
                          const QString& channel = QStringLiteral("#room"));

// Whether a program is on PATH (openssl, say).
bool HaveProgram(const char* name);
