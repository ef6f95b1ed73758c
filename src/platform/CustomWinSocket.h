#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "SocketOptions.h"

class TSendQueue;
class TCustomWinSocket;

// What a connection tells the component that made it. Internal to the socket layer.
class ISocketEvents {
 public:
  virtual void SocketConnected(TCustomWinSocket* socket) = 0;
  virtual void SocketConnectFailed(TCustomWinSocket* socket) = 0;
  virtual void SocketRead(TCustomWinSocket* socket) = 0;
  virtual void SocketDisconnect(TCustomWinSocket* socket) = 0;
  // The connection has ended and its descriptor is closed (or draining).
  virtual void SocketEnded(TCustomWinSocket* socket) = 0;

 protected:
  ~ISocketEvents() = default;
};

// One TCP connection over a non-blocking POSIX socket, driven by the Qt event loop.
//
// Ending a connection, for whatever reason, runs in this order: Connected() becomes
// false, the owner's disconnect event runs once (the socket is still open, so what it
// sends still leaves), then the descriptor is closed once the queued bytes have left
// (at most TSocketOptions::closeDrainLimit later).
class TCustomWinSocket : public QObject {
  Q_OBJECT

 public:
  ~TCustomWinSocket() override;

  // True from the moment the connection is made until its end begins.
  bool Connected() const { return state_ == State::Connected; }
  bool Connecting() const { return state_ == State::Connecting; }

  // Sends all of text as one message (queued and paced, see TSendQueue). Does nothing
  // when not connected. On failure the connection ends (running its disconnect event
  // unless that has already run) and ESocketError is thrown.
  void SendText(const QByteArray& text);

  // Everything received and not yet taken, possibly empty; empty when not connected.
  // On failure the connection ends as for SendText and ESocketError is thrown.
  QByteArray ReceiveText();

  // The peer's IPv4 address in dotted decimal, empty when no connection was made.
  QByteArray RemoteAddress() const { return remoteAddress_; }
  // The peer's host name by reverse lookup (looked up once, blocking), empty when
  // none is found or no connection was made.
  QByteArray RemoteHost();

 private:
  friend class TServerSocket;
  friend class TClientSocket;
  enum class State { Connecting, Connected, Ending, Closed };

  TCustomWinSocket(int fd, bool connecting, const TSocketOptions& options, ISocketEvents* owner);

  // Ends the connection in the documented order; `withEvent` false skips the event.
  void End(bool withEvent);
  // Connected, or ending after a real connection: while the disconnect event runs the
  // socket is still open, so what it sends still leaves.
  bool Open() const {
    return state_ == State::Connected || (state_ == State::Ending && everConnected_);
  }
  // Closes at once: no event, nothing more is sent. For an abandoned attempt.
  void Abandon();

  void OnReadable();
  void OnConnectFinished();
  void FailAsync(int error);
  void ReleaseDescriptor();
  void ApplyOptions();
  void LimitUnacknowledgedTime();
  void ReadPeer();
  [[noreturn]] void FailAndThrow(int error, const char* api);

  int fd_;
  State state_;
  bool everConnected_;
  TSocketOptions options_;
  ISocketEvents* owner_;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> connectDone_;
  TSendQueue* queue_;  // owned until handed over for draining
  bool disconnectRan_ = false;
  QByteArray remoteAddress_;
  QByteArray remoteHost_;
  bool remoteHostLooked_ = false;
};
