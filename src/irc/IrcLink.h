#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

#include "Backoff.h"
#include "ChannelPeople.h"
#include "IrcRoom.h"
#include "IrcSettings.h"
#include "LineFramer.h"
#include "Outbox.h"
#include "Registration.h"
#include "SendPacer.h"

class QSslSocket;
struct TIrcMessage;

// Links one room to one IRC channel, both ways, as a relay: the room's lines go to the
// channel as "<name> line" from one nick, its arrivals and departures as one NOTICE
// each; the channel's lines, users and other Kelvane bridges' members come to the room
// through IIrcRoom. Runs on the Qt event loop of its thread (QSslSocket: plain TCP for
// irc://, TLS with the certificate verified for ircs://, never plain instead), and tries
// again after a growing pause whenever the link is lost or refused. Its memory is bounded
// whatever the server does (TIrcLimits), and no turn of the event loop is held long.
// Nothing that came from IRC is ever sent back to IRC.
class TIrcLink : public QObject {
  Q_OBJECT

 public:
  // The room must outlive the link. Nothing happens before Start().
  TIrcLink(IIrcRoom& room, TIrcSettings settings, QObject* parent = nullptr);
  // Ends the connection at once, telling the room nothing (Stop() first for that).
  ~TIrcLink() override;

  // Whether the settings can be used, with one line that says why not: a nick IRC does
  // not allow, a CA file that cannot be read or holds no PEM certificate, TLS asked for
  // where Qt has none. The URL is read by ParseIrcUrl.
  static bool CheckSettings(const TIrcSettings& settings, QString& error);

  // Connects, registers and joins, and keeps doing so until Stop().
  void Start();
  // Says QUIT and closes; every channel user leaves the room (once); no more attempts.
  void Stop();
  // Stop(), then waits at most `limit` for the QUIT to leave and the server to close, without
  // the event loop: for the end of the program, when nothing else would send it.
  void Finish(std::chrono::milliseconds limit);

  // What the room tells the link. `name` and `line` as the members see them; the room's
  // own members only, never what the link gave the room. Lines wait in the bounded queue
  // while the link is down or slower than the room.
  void RoomLine(const QString& name, const QString& line);
  // An arrival or departure in the room: `notice` (the log's words) goes to the channel
  // as a NOTICE; `name` is kept for other bridges that ask for the room's members.
  void RoomArrival(const QString& name, const QString& notice);
  void RoomDeparture(const QString& name, const QString& notice);

  // In the channel now.
  bool Joined() const { return state_ == TState::Joined; }
  // The nick the server gave us (empty before its welcome).
  QString Nick() const { return nick_; }
  // Connections begun so far.
  int Attempts() const { return attempts_; }
  // What the link holds in its buffers and queues, in bytes: the socket's unread and
  // unsent bytes, the line being cut, the lines waiting to be handled or sent.
  qsizetype BufferedBytes() const;
  const TChannelPeople& People() const { return people_; }

 private:
  enum class TState { Idle, Connecting, Registering, Welcomed, Joined, Waiting, Stopped };

  std::chrono::milliseconds Now() const { return std::chrono::milliseconds(clock_.elapsed()); }
  void Note(const QString& text);
  void Connect();
  void OnConnected();
  void Lost(const QString& reason);
  void RetireSocket();
  void ReadTurn();
  void HandleLine(const QByteArray& line);
  void HandleRegistration(const TIrcMessage& message);
  void HandleChannel(const TIrcMessage& message);
  void HandleText(const TIrcMessage& message, bool notice);
  void AnswerCtcp(const QString& nick, const QString& command, const QString& argument);
  void OnJoined(const QByteArray& prefix);
  void OutOfChannel(const QString& reason);
  void SendControl(const QByteArray& line);
  void SendToChannel(const QByteArray& command, const QString& text);
  void SchedulePump();
  void Pump();
  void PingIdle();
  bool IsChannel(const QByteArray& name) const;
  // The bytes of text a line to `target` may carry after `command` once the server has
  // put our prefix in front of it.
  qsizetype TextBudget(const QByteArray& command, const QString& target) const;

  IIrcRoom& room_;
  TIrcSettings settings_;
  TIrcLimits limits_;
  QList<QSslCertificate> authorities_;
  TState state_ = TState::Idle;
  QElapsedTimer clock_;

  std::unique_ptr<QSslSocket> socket_;
  std::unique_ptr<QSslSocket> closing_;  // saying QUIT after Stop()
  QString certificateProblem_;
  TLineFramer framer_;
  std::deque<QByteArray> received_;  // cut but not yet handled
  std::optional<TRegistration> registration_;
  QString nick_;
  QByteArray ownPrefix_;  // nick!user@host as the server shows us to others
  TChannelPeople people_;
  QStringList roomMembers_;
  TOutbox outbox_;
  TSendPacer pacer_;
  TBackoff retryPause_;
  TBackoff rejoinPause_;
  int attempts_ = 0;

  QTimer deadline_;  // connecting, then joining
  QTimer idle_;      // nothing heard: time for our PING
  QTimer pingWait_;  // our PING unanswered
  QTimer retry_;     // the next attempt
  QTimer rejoin_;    // the next JOIN after being kicked or refused
  QTimer stable_;    // the link has lasted: the retry pause starts again from the first
  QTimer pump_;      // the next line may leave
  QTimer readTurn_;  // more to read after a full turn
  QTimer tick_;      // slow deadlines
};
