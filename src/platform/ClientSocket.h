#pragma once

#include <QByteArray>
#include <exception>
#include <functional>
#include <memory>

#include "CustomWinSocket.h"
#include "Resolver.h"
#include "SocketOptions.h"

// The member's one connection to a host, made without blocking the event loop: a host
// name is looked up off the GUI thread, the connect does not wait.
//
// Active() is false while an attempt is under way and true from the moment the
// connection is made and its peer named (just before OnConnect) until its end begins
// (just before OnDisconnect). An attempt that fails after Open() has returned is
// reported through OnError and then OnConnectFailed; a host name that does not resolve
// ends the attempt as an open that failed: OnDisconnect, then OnOpenFailed. An
// abandoned attempt never delivers an event afterwards.
class TClientSocket : private ISocketEvents {
 public:
  using Handler = std::function<void(TCustomWinSocket* socket)>;

  explicit TClientSocket(quint16 port, const TSocketOptions& options = {});
  // Ends an open connection without its disconnect event; what it still has queued is
  // sent first (blocking, at most TSocketOptions::closeDrainLimit). Abandons an attempt.
  ~TClientSocket();
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }

  bool Active() const { return socket_ && socket_->Connected(); }
  bool Connecting() const { return socket_ && socket_->Connecting(); }

  // Starts an attempt to `host` (looked up by name) when it is not empty, else to the
  // IPv4 `address`; abandons an attempt already under way first. Does nothing while
  // Active(). Returns once the attempt is under way. Throws ESocketError when the
  // socket cannot be made, no target is given, or the attempt fails at once; when the
  // socket had been made, OnDisconnect has run for it before the throw.
  void Open(const QByteArray& host, const QByteArray& address);

  // Ends an open connection (OnDisconnect runs before the socket closes), or abandons
  // an attempt under way without any event. Does nothing otherwise.
  void Close();

  // The current or last connection; never null after the first Open().
  TCustomWinSocket* Socket() const { return socket_.get(); }

  Handler OnConnect;
  Handler OnDisconnect;
  Handler OnRead;
  Handler OnConnectFailed;
  // The attempt's host name did not resolve (after OnDisconnect has run for it).
  std::function<void(const std::exception& error)> OnOpenFailed;
  std::function<void(const std::exception& error)> OnError;

 private:
  void SocketConnected(TCustomWinSocket* socket) override;
  void SocketConnectFailed(TCustomWinSocket* socket, const std::exception& error) override;
  void SocketRead(TCustomWinSocket* socket) override;
  void SocketDisconnect(TCustomWinSocket* socket) override;
  void SocketEnded(TCustomWinSocket*) override {}
  void SocketFailed(TCustomWinSocket* socket, const std::exception& error) override;
  void HostFound(const std::optional<QByteArray>& address, const std::string& failure);
  // Starts the non-blocking connect to address; throws as Open does.
  void ConnectTo(const QByteArray& address);
  void Retire();

  quint16 port_;
  TSocketOptions options_;
  TRateLimit sends_;
  std::unique_ptr<TCustomWinSocket> socket_;
  std::unique_ptr<IResolver::TLookup> lookup_;
};
