#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "FailurePacing.h"
#include "FloodControl.h"
#include "PageListener.h"
#include "WebFeed.h"
#include "WebHistory.h"
#include "WebMessages.h"
#include "WebRoom.h"
#include "WebSession.h"
#include "WebSettings.h"

class QTcpSocket;
class QWebSocketServer;
class TWebConnection;

// The browser page's side of a room: serves the page and its WebSocket on a port of its
// own, lets people join the room by name (and passphrase), sends every page the room's
// events exactly once and in order, across drops, and hands the people's lines to the room
// within their allowance. Runs on the GUI thread; talks to the room only through IWebRoom.
//
// A page that closes (a close frame, or a "leave") leaves the room at once; a page whose
// connection only drops keeps its person in the room for the grace period, and one that
// returns within it is sent what it missed and announces nothing.
class TWebServer : public QObject {
 public:
  // room (and history, which may be null) outlive the server.
  TWebServer(IWebRoom& room, const TWebSettings& settings, IWebHistory* history = nullptr);
  ~TWebServer() override;

  // Listens; the system's reason when it cannot.
  std::optional<QString> Start();
  // Every event of the room, as it happens (those of its own people too).
  void Hear(const TWebLine& line);
  // The end of the program: every page is closed ("going away") and its person forgotten
  // without telling the room, as the window's exit announces nobody. Later calls do nothing.
  void Finish();

  quint16 Port() const { return listener_.Port(); }
  // This run's id, which every welcome carries: a page that sees another knows the host
  // started anew.
  const QString& Run() const { return run_; }
  int Connections() const { return int(connections_.size()); }
  int People() const { return int(sessions_.size()); }
  // Whether TLS, a passphrase and a history are in use.
  QByteArray Config() const;

 private:
  using Clock = std::chrono::steady_clock;
  using TFromPage = WebMessages::TFromPage;

  void TakeSockets();
  void Message(TWebConnection& page, const QString& text);
  void Join(TWebConnection& page, TFromPage message);
  void Admit(TWebConnection& page);
  void Resume(TWebConnection& page, const TFromPage& message);
  void Welcome(TWebConnection& page, bool resumed, const TFromPage& request);
  void Say(TWebConnection& page, const TFromPage& message);
  void Search(TWebConnection& page, const TFromPage& message);
  void Leave(TWebConnection& page);
  void Gone(TWebConnection& page, bool left);

  // Why the join cannot be taken now (a sentence), with the refusal's kind in `why`.
  QString JoinRefusal(TWebConnection& page, const TFromPage& message, QString& why);
  void Drain(TWebSession& session);
  void Relay(TWebSession& session, const TWebSession::TWaitingLine& line);
  void ArmDrain();
  // The person leaves the room (announced), its page, if any, stays connected.
  void EndSession(TWebSession& session);
  // Ends a page that broke the rules: its person leaves, the page gets `code`.
  void Expel(TWebConnection& page, int code, const QString& reason);
  // Forgets a page that has ended (its object goes from the event loop).
  void Remove(TWebConnection& page);
  bool RoomForSocket(const QHostAddress& address) const;
  void Tick();
  void ArrivalsDue();
  void ArmArrivals();

  IWebRoom& room_;
  TWebSettings settings_;
  IWebHistory* history_;
  QString run_;
  TPageListener listener_;
  std::unique_ptr<QWebSocketServer> sockets_;
  TWebFeed feed_;
  std::unordered_map<quint64, std::unique_ptr<TWebConnection>> connections_;
  std::map<QString, std::unique_ptr<TWebSession>> sessions_;  // by token
  TArrivalPacing arrivals_;
  TFailurePacing failures_;
  QTimer tick_;
  QTimer arrivalTurn_;
  QTimer drain_;
  quint64 lastSerial_ = 0;
  // The line being handed to the room, so that its event carries the page's id.
  struct TRelaying {
    quint64 participant = 0;
    QString id;
    std::optional<quint64> seq;
  };
  std::optional<TRelaying> relaying_;
  bool finished_ = false;
};
