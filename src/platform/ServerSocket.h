#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CustomWinSocket.h"
#include "FanOut.h"
#include "FloodControl.h"
#include "Reactor.h"
#include "SocketOptions.h"

// A listening TCP socket on every local IPv4 address, with the list of the member
// connections that it accepted, in the order of acceptance.
//
// Arrivals are paced per source address (TArrivalPacing, TSocketOptions::arrivals): a
// newcomer beyond its address's allowance waits its turn, accepted but not read, looked
// up, announced or counted, watched only for its hang-up; one that goes before its turn
// is closed without a word, so that it costs the members nothing. An admitted connection
// joins the list once its peer's name has been looked up (at most
// TSocketOptions::peerNameLimit later; other connections go on meanwhile), just before
// OnClientConnect runs, and from then on takes every message posted to FanOut() that is
// meant for it. It stays in the list until no socket-layer frame is on
// the stack after it ended, so that a loop over the connections keeps its indices while
// handlers nest. Failures that reach no handler (an error reported with a notification,
// a failed accept, an exception escaping a handler) go to OnError, once each, after the
// connection concerned has ended; a failed accept is reported once until an accept
// succeeds again, and connections that cannot be taken are closed at once.
class TServerSocket : private ISocketEvents {
 public:
  using Handler = std::function<void(TCustomWinSocket* socket)>;

  explicit TServerSocket(quint16 port, const TSocketOptions& options = {});
  // Closes every connection without its disconnect event and finishes sending what
  // they still have queued.
  ~TServerSocket();
  TServerSocket(const TServerSocket&) = delete;
  TServerSocket& operator=(const TServerSocket&) = delete;

  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }

  // True while listening.
  bool Active() const { return listenFd_ >= 0; }

  // Starts listening. Throws ESocketError when that fails.
  void Open();
  // Closes every connection without its disconnect event, then stops listening.
  // Does nothing while not listening.
  void Close();

  // The connections in the list, ended ones waiting for release included.
  int ActiveConnections() const { return int(connections_.size()); }
  TCustomWinSocket* Connections(int index) const { return connections_.at(size_t(index)).get(); }
  // The connections in the list that are still connected.
  int OpenConnections() const;

  // Where a message for many of the connections is posted once (see TSharedMessage):
  // each connection in the list that is open for sends takes it as it is posted.
  TFanOut& FanOut() { return fanOut_; }
  // Newcomers waiting for their turn (not yet in any list).
  int Waiting() const { return int(waiting_.size()); }

  // Dotted decimal address of the listening socket ("0.0.0.0"); empty when not listening.
  QByteArray LocalAddress() const;
  // The machine's host name as the system reports it.
  static QByteArray LocalHostName();

  Handler OnClientConnect;
  Handler OnClientRead;
  Handler OnClientDisconnect;
  std::function<void(const std::exception& error)> OnError;

 private:
  // A newcomer waiting for its turn: its descriptor, watched for its hang-up only.
  struct TWaiting {
    int fd;
    TArrivalPacing::Address address;
    std::unique_ptr<TWatch> watch;
  };

  void OnAcceptable();
  bool AcceptOne();
  // Makes the connection of an admitted newcomer and starts naming it.
  void Admit(int fd);
  void WaitForTurn(int fd, TArrivalPacing::Address address, TArrivalPacing::Waiter waiter);
  void OnWaitingHangUp(TArrivalPacing::Waiter waiter);
  void OnTurn();
  void ArmTurn();
  // Out of descriptors: accepts one pending connection with the spare descriptor and
  // closes it at once. False when there was none to take.
  bool TurnAwayOne();
  void ReportError(const std::exception& error);
  void ReleaseEnded();

  void SocketConnected(TCustomWinSocket* socket) override;
  void SocketConnectFailed(TCustomWinSocket*, const std::exception&) override {}
  void SocketRead(TCustomWinSocket* socket) override;
  void SocketDisconnect(TCustomWinSocket* socket) override;
  void SocketEnded(TCustomWinSocket* socket) override;
  void SocketFailed(TCustomWinSocket* socket, const std::exception& error) override;

  quint16 port_;
  TSocketOptions options_;
  TRateLimit sends_;  // accepted connections send at their spacing only
  int listenFd_ = -1;
  int spareFd_ = -1;            // kept free for turning connections away (TurnAwayOne)
  bool acceptFailing_ = false;  // a failed accept was reported; reset by the next success
  std::unique_ptr<TWatch> acceptable_;
  TDeadline acceptPause_;
  TArrivalPacing arrivals_;
  std::unordered_map<TArrivalPacing::Waiter, TWaiting> waiting_;
  TArrivalPacing::Waiter lastWaiter_ = 0;
  TDeadline nextTurn_;  // the soonest turn of a waiting newcomer
  bool releasePosted_ = false;
  TFanOut fanOut_;  // before the connections: their queues hold its messages
  std::vector<std::unique_ptr<TCustomWinSocket>> naming_;  // accepted, not yet announced
  std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
};
