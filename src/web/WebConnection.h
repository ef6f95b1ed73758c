#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "RateLimit.h"
#include "WebMessages.h"
#include "WebSettings.h"

class QWebSocket;
struct TWebSession;

// One page's WebSocket on the host: what it has been sent of the room (its cursor), how
// far it is in joining, when it was last heard from and sent to, and its allowance of
// messages. It owns the socket; it never decides for the room, it reports what happened.
class TWebConnection : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  enum class EState {
    Fresh,      // has not joined
    Waiting,    // joined, waits for its turn among the arrivals of its address
    Replaying,  // in the room, being sent what it missed (reads from the history)
    Live,       // in the room, sent every event as it comes
  };
  enum class EGone {
    Left,     // the page closed it (a close frame for a page that is closed or left)
    Dropped,  // the connection ended otherwise, or the page closes it to connect anew
  };

  TWebConnection(QWebSocket* socket, quint64 serial, const TWebLimits& limits);
  ~TWebConnection() override;

  quint64 Serial() const { return serial_; }
  const QHostAddress& Address() const { return address_; }

  // Sends one message now (the socket keeps what cannot leave yet).
  void Send(const QString& message);
  // Whether more may be sent now: what waits unsent is under the high water.
  bool Ready() const;
  qint64 Unsent() const;
  // Ends it with a close frame (code and reason), which leaves on its own time (the socket
  // lives on until the page answers it, for a short while at most); onGone is not called.
  void Close(int code, const QString& reason);
  // Ends it at once, without a close frame; onGone is not called.
  void Abort();
  bool Closed() const { return closed_; }

  // What happened; each is called from the event loop, never from inside a call above.
  std::function<void(const QString& message)> onMessage;
  std::function<void(EGone gone)> onGone;
  std::function<void()> onReady;  // what waited unsent has left, down to the high water

  // Kept by the server.
  EState state = EState::Fresh;
  TWebSession* session = nullptr;
  quint64 cursor = 0;          // the seq of the last event it was sent (or queued)
  std::deque<QString> queued;  // read from the history, sent before anything newer
  bool announceLive = false;   // tell it once the replay has reached the newest event
  bool olderAsked = false;     // an answer for older lines is on its way
  bool searchAsked = false;    // an answer for a search is on its way
  bool leaving = false;        // it said it leaves
  std::optional<WebMessages::TFromPage> join;  // its join, while it waits for its turn
  int refusals = 0;                            // joins refused so far
  Clock::time_point opened;
  Clock::time_point heard;  // anything from the page (a message, a pong)
  Clock::time_point sent;   // the last message to it
  Clock::time_point pinged;
  TRateLimit messages;  // every message it sends

  void Ping();

 private:
  // Ends it because of the page (too much unsent, a binary message) and reports a drop
  // from the event loop.
  void Fail(int code, const QString& reason);

  std::unique_ptr<QWebSocket> socket_;
  quint64 serial_;
  QHostAddress address_;
  const TWebLimits& limits_;
  bool closed_ = false;      // we ended it
  bool closeHeard_ = false;  // the page sent a close frame
};
