#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

#include "CustomWinSocket.h"
#include "SocketOptions.h"

// A listening TCP socket on every local IPv4 address, with the list of the member
// connections that it accepted, in the order of acceptance.
//
// A connection is in the list before OnClientConnect runs and stays there until the
// event loop level that was running when it ended gets control back, so that a loop
// over the connections keeps its indices while handlers nest. Events run on the GUI
// thread; an exception escaping OnClientConnect is reported and the new connection
// is closed again without a disconnect event. When accepting fails (out of
// descriptors, say), the failure is reported once until an accept succeeds again, and
// the connections that cannot be taken are closed at once instead of left waiting.
class TServerSocket : public QObject, private ISocketEvents {
  Q_OBJECT

 public:
  using Handler = std::function<void(TCustomWinSocket* socket)>;

  explicit TServerSocket(quint16 port = 5100, const TSocketOptions& options = {});
  ~TServerSocket() override;

  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }

  // True while listening.
  bool Active() const { return listenFd_ >= 0; }

  // Starts listening (queue of SOMAXCONN). Throws ESocketError when that fails.
  void Open();
  // Closes every connection without its disconnect event, then stops listening.
  // Does nothing while not listening.
  void Close();

  // The connections in the list, ended ones waiting for release included.
  int ActiveConnections() const { return int(connections_.size()); }
  TCustomWinSocket* Connections(int index) const { return connections_.at(size_t(index)).get(); }
  // The connections in the list that are still connected.
  int OpenConnections() const;

  // Dotted decimal address of the listening socket ("0.0.0.0"); empty when not listening.
  QByteArray LocalAddress() const;
  // The machine's host name as the system reports it.
  static QByteArray LocalHostName();

  Handler OnClientConnect;
  Handler OnClientRead;
  Handler OnClientDisconnect;

 private:
  void OnAcceptable();
  // Out of descriptors: accepts one pending connection with the spare descriptor and
  // closes it at once. False when there was none to take.
  bool TurnAwayOne();
  void Release(TCustomWinSocket* socket);

  void SocketConnected(TCustomWinSocket*) override {}
  void SocketConnectFailed(TCustomWinSocket*) override {}
  void SocketRead(TCustomWinSocket* socket) override;
  void SocketDisconnect(TCustomWinSocket* socket) override;
  void SocketEnded(TCustomWinSocket* socket) override;

  quint16 port_;
  TSocketOptions options_;
  int listenFd_ = -1;
  int spareFd_ = -1;            // kept free for turning connections away (TurnAwayOne)
  bool acceptFailing_ = false;  // a failed accept was reported; reset by the next success
  std::unique_ptr<QSocketNotifier> acceptable_;
  std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
};
