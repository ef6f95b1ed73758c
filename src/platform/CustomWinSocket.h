#pragma once

#include <QByteArray>
#include <exception>
#include <memory>

#include "FanOut.h"
#include "FloodControl.h"
#include "MessageSource.h"
#include "RateLimit.h"
#include "Reactor.h"
#include "Resolver.h"
#include "SendQueue.h"
#include "SocketOptions.h"

class TCustomWinSocket;

// What a connection tells the component that made it. Internal to the socket layer.
class ISocketEvents {
 public:
  // The connection is made and its peer's name is known: it is announced now.
  virtual void SocketConnected(TCustomWinSocket* socket) = 0;
  // An attempt failed with an error reported with its notification; it is closed.
  virtual void SocketConnectFailed(TCustomWinSocket* socket, const std::exception& error) = 0;
  virtual void SocketRead(TCustomWinSocket* socket) = 0;
  virtual void SocketDisconnect(TCustomWinSocket* socket) = 0;
  // The connection has ended and its descriptor is handed on; it may be released once
  // no frame holds it.
  virtual void SocketEnded(TCustomWinSocket* socket) = 0;
  // A failure that reached no handler: an error reported with a notification (the
  // connection has ended by then), or an exception that escaped one of the handlers.
  virtual void SocketFailed(TCustomWinSocket* socket, const std::exception& error) = 0;

 protected:
  ~ISocketEvents() = default;
};

// One TCP connection over a non-blocking POSIX socket, in the socket layer's readiness
// set. Made by TServerSocket (accepted) or TClientSocket (connecting).
//
// A new connection is announced (SocketConnected) once it is made and its peer's host
// name has been looked up, for at most TSocketOptions::peerNameLimit; nothing it receives
// is read before that. Ending a connection, for whatever reason, runs in this order:
// Connected() becomes false, the owner's disconnect event runs once (the socket is still
// open, so what it sends still leaves), then the descriptor is handed to a TLinger, which
// sends what is queued and closes. A failure (an error reported with a notification, a
// failed write or read, a passed bound, a flood) ends the connection at once like any
// close and is then reported to the owner; it never waits on anybody. From the failure
// on the connection is no longer open for sends: they send nothing and report nothing,
// as over a connection that is not connected, so that one failure makes one report.
class TCustomWinSocket final : private TFanOut::ISubscriber, private TSendQueue::IOwner {
 public:
  ~TCustomWinSocket();
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // Unique among every connection of the process, never reused.
  quint64 Id() const { return id_; }

  // True from the moment the connection is announced until its end begins.
  bool Connected() const { return state_ == State::Connected; }
  // An attempt or a new connection not yet announced.
  bool Connecting() const { return state_ == State::Connecting || state_ == State::Naming; }

  // Sends all of text as one message (queued and paced, see TSendQueue). Does nothing
  // when not connected or once the connection has failed. On failure (a write error, or
  // more than the bound waiting) the connection ends (running its disconnect event
  // unless that has already run) and ESocketError is thrown; nothing is sent to it
  // afterwards.
  void SendText(const QByteArray& text);
  // Sends what is due of the messages this connection took from its fan-out (by
  // reference, not copied, as each was posted), and reports a failure as SendText does.
  void SendDue();
  // The same for messages made one at a time as the queue is ready for them.
  void SendFrom(std::unique_ptr<IMessageSource> source);

  // What has been received and not yet taken, at most the read limit's chunk; possibly
  // empty; empty when not connected or failed. On failure the connection ends as for SendText and
  // ESocketError is thrown.
  QByteArray ReceiveText();

  // The peer's IPv4 address in dotted decimal, empty when no connection was made.
  QByteArray RemoteAddress() const;
  // The peer's host name, looked up before the connection was announced; empty when
  // none was found in time or no connection was made.
  QByteArray RemoteHost() const { return remoteHost_; }

 private:
  friend class TServerSocket;
  friend class TClientSocket;
  enum class State { Connecting, Naming, Connected, Ending, Closed };

  // An accepted connection goes on with StartNaming(); a connecting one with
  // WatchConnect(), once its connect has been started.
  TCustomWinSocket(int fd, bool connecting, const TSocketOptions& options, const TReadLimits& reads,
                   const TRateLimit& sends, ISocketEvents* owner);

  // Ends the connection in the documented order; `withEvent` false skips the event.
  // `drain` false closes at once instead of sending what is queued first (a flooder).
  void End(bool withEvent, bool drain = true);
  // Connected, or ending after a real connection, and not failed: while the disconnect
  // event runs the socket is still open, so what it sends still leaves.
  bool Open() const {
    return !failed_ && (state_ == State::Connected || (state_ == State::Ending && everConnected_));
  }
  // Takes what is posted to fanOut from now until the connection ends.
  void Subscribe(TFanOut& fanOut);
  void Unsubscribe();
  quint64 SubscriberId() const override { return id_; }
  void Deliver(TFanOut::TRun run) override;
  void WriteFailed(int error) override { FailAsync(error); }
  // The one deadline's time has come: the naming's limit, or the read allowance's return.
  void OnDue();
  // Closes at once: no event, nothing more is sent. For an abandoned attempt.
  void Abandon();
  // The non-blocking connect has been started: wait for its outcome.
  void WatchConnect();

  void OnReady(std::uint32_t events);
  void OnReadable();
  void OnConnectFinished();
  // Looks up the peer's host name, then announces the connection (SocketConnected),
  // possibly at once.
  void StartNaming();
  void Announce(const QByteArray& host);
  void Throttle(TReactor::Clock::time_point now);
  void ResumeReading();
  // Ends the connection as failed, with its disconnect event.
  void Fail();
  void FailAsync(int error);
  void Report(const std::exception& error);
  void ApplyOptions();
  void LimitUnacknowledgedTime();
  void ReadPeer();
  int Pending() const;
  // Up to `most` bytes into `into`: how many, 0 at the end of the stream, -1 when nothing
  // is there yet. A failure ends the connection and throws.
  qsizetype Receive(char* into, qsizetype most);
  void Check(int error, const char* api);
  [[noreturn]] void FailAndThrow(int error, const char* api);

  quint64 id_;
  int fd_;
  State state_;
  bool everConnected_ = false;
  bool connectStarted_ = false;
  bool disconnectRan_ = false;
  bool failed_ = false;
  bool drain_ = true;
  const TSocketOptions& options_;
  const TReadLimits& reads_;
  ISocketEvents* owner_;
  TWatch watch_;
  std::unique_ptr<TSendQueue> queue_;  // handed to a TLinger at the end
  TReadAllowance readAllowance_;
  // While naming, the limit of the wait for the name; once connected, when reading
  // resumes after the allowance held it back.
  TDeadline due_;
  TFanOut* fanOut_ = nullptr;  // subscribed to
  TReactor::Clock::time_point madeAt_;
  TArrivalPacing::Address peerIp_ = 0;
  bool peerKnown_ = false;
  std::unique_ptr<IResolver::TLookup> naming_;
  QByteArray remoteHost_;
};
