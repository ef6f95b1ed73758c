#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

#include "Backoff.h"
#include "ChannelCommands.h"
#include "ChannelPeople.h"
#include "ChannelSender.h"
#include "IrcRoom.h"
#include "IrcSettings.h"
#include "LineFramer.h"
#include "Registration.h"
#include "SendProgress.h"

class QSslSocket;
struct TIrcMessage;

// Links one room to one IRC channel, both ways, as a relay: the room's lines and actions go
// to the channel in the room's words from one nick, its arrivals and departures as notices
// (those close together in one); the channel's lines, users and other Kelvane bridges'
// members come to the room through IIrcRoom, at a pace the room's members can take
// (TChannelPeople). Runs on the Qt event loop of its thread (QSslSocket: plain TCP for
// irc://, TLS with the certificate verified for ircs://, never plain instead), and tries
// again after a growing pause whenever the link is lost or refused, a server that takes
// nothing or answers no PING included. Its memory is bounded whatever the server does
// (TIrcLimits), and no turn of the event loop is held long. Nothing that came from IRC is
// ever sent back to IRC.
class TIrcLink : public QObject {
  Q_OBJECT

 public:
  // The room must outlive the link. Nothing happens before Start().
  TIrcLink(IIrcRoom& room, TIrcSettings settings, QObject* parent = nullptr);
  // Ends the connection at once, telling the room nothing (Stop() first for that).
  ~TIrcLink() override;

  // Connects, registers and joins, and keeps doing so until Stop().
  void Start();
  // Says QUIT and closes; every channel user leaves the room (once, at once); no more
  // attempts.
  void Stop();
  // Stop(), then waits at most `limit` for the QUIT to leave and the server to close, without
  // the event loop: for the end of the program, when nothing else would send it.
  void Finish(std::chrono::milliseconds limit);

  // What the room tells the link, as the members see it: its own participants only, never
  // what the link gave the room. Lines wait in the bounded queue while the link is down or
  // slower than the room; arrivals and departures go as notices in the room's words, and
  // the names are kept for other bridges that ask for the room's members.
  void RoomLine(const QString& name, const QString& line);
  void RoomAction(const QString& name, const QString& action);
  void RoomArrival(const QString& name);
  void RoomDeparture(const QString& name);

  // In the channel now.
  bool Joined() const { return state_ == TState::Joined; }
  // The nick the server gave us (empty before its welcome).
  QString Nick() const { return nick_; }
  // Connections begun so far.
  int Attempts() const { return attempts_; }
  // What the link holds in its buffers and queues, in bytes: the socket's unread and
  // unsent bytes, the line being cut, the lines waiting to be handled or sent.
  qsizetype BufferedBytes() const;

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
  void OnJoined(const QByteArray& prefix);
  void OutOfChannel(const QString& reason);
  void SendControl(const QByteArray& line);
  void SendChore(const QByteArray& line);
  void SchedulePump();
  void Pump();
  void Tick();
  void AskPing();

  IIrcRoom& room_;
  TIrcSettings settings_;
  TIrcLimits limits_;
  QList<QSslCertificate> authorities_;
  TState state_ = TState::Idle;
  QElapsedTimer clock_;

  std::unique_ptr<QSslSocket> socket_;
  std::unique_ptr<QSslSocket> closing_;  // saying QUIT after Stop()
  TLineFramer framer_;                   // and the lines cut but not yet handled
  std::optional<TRegistration> registration_;
  QString nick_;
  TChannelPeople people_;
  TChannelCommands commands_{people_};
  TChannelSender sender_;
  TSendProgress progress_;
  TBackoff retryPause_;
  TBackoff rejoinPause_;
  int attempts_ = 0;

  QTimer deadline_;  // connecting, then joining
  QTimer ping_;      // the next PING of ours
  QTimer pingWait_;  // our PING unanswered
  QTimer retry_;     // the next attempt
  QTimer rejoin_;    // the next JOIN after being kicked or refused
  QTimer stable_;    // in the channel long enough: the pauses start again from the first
  QTimer pump_;      // the next line may leave
  QTimer readTurn_;  // more to read after a full turn
  QTimer toRoom_;    // the room's pace allows more (runs on while the link is lost)
  QTimer tick_;      // slow deadlines (from Start() to Stop())
  // The timers of one connection.
  std::array<QTimer*, 8> Timers() {
    return {&deadline_, &ping_, &pingWait_, &retry_, &rejoin_, &stable_, &pump_, &readTurn_};
  }
};
