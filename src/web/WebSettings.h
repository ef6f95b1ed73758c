#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <chrono>
#include <optional>

#include "SocketOptions.h"

// The bounds of the browser page's side and why they are what they are. The program uses
// the defaults; tests shorten the times.
struct TWebLimits {
  // A name of at most 32 characters: a name list in the window is a narrow column, IRC
  // servers allow nicks of about 30, and a name goes in front of every line it says.
  int nameLength = 32;
  // A line of at most 4,000 characters (code points): a long paragraph. In Shift_JIS it is
  // at most 8,000 bytes, which a member reads in one read. The page cuts longer text into
  // lines of this size itself.
  int lineLength = 4000;
  // One WebSocket message: its most, 4,000 characters of 4 bytes each in JSON with room
  // to spare. Anything longer is closed with 1009.
  qsizetype messageBytes = 32 * 1024;
  // Connections: a room is a small group, and each page costs its buffers and a share of
  // every line; one address (a school behind one router) may hold a good part of them.
  int mostConnections = 200;
  int mostPerAddress = 50;
  // Plain requests (the page's files) being read or answered at once, and how long the
  // head of one may take to arrive (a peer that trickles it is cut off).
  int mostRequests = 64;
  std::chrono::milliseconds requestDeadline{10000};
  // A page opens its WebSocket when it joins: one that has not asked to within this time
  // is closed.
  std::chrono::milliseconds joinDeadline{20000};
  // The host sends a heartbeat when it has sent nothing for `heartbeat`; a page that hears
  // nothing for 3 of them knows the connection is dead. The host pings every
  // `pingInterval` and takes a page it has heard nothing from (not even a pong) for
  // `silenceLimit` as dropped.
  std::chrono::milliseconds heartbeat{2000};
  std::chrono::milliseconds pingInterval{5000};
  std::chrono::milliseconds silenceLimit{15000};
  // A dropped page that comes back within the grace period was never away for the room;
  // after it, it has left. Long enough for a phone that changes networks or a laptop that
  // wakes up, short enough that the others soon know who is gone.
  std::chrono::milliseconds grace{30000};
  // The room's recent events kept for returning pages (minutes of a busy conversation),
  // and the lines a new page is shown at first and per step of scrolling up.
  int recentEvents = 1000;
  int backlog = 100;
  // A person's lines: the flood allowance of a member's (TSocketOptions::acceptedReads);
  // lines over it wait for their turn, and a page with more than `mostWaitingLines`
  // waiting (the page itself sends a few at a time) is ended.
  int lineBurst = TSocketOptions{}.acceptedReads.burst;
  double linesPerSecond = TSocketOptions{}.acceptedReads.perSecond;
  int mostWaitingLines = 50;
  // Every message from a page, whatever it asks: far more than a page of ours sends.
  int messageBurst = 30;
  double messagesPerSecond = 10.0;
  // Wrong passphrases, per address: a few at once, then one per 10 seconds.
  int failureBurst = 5;
  double failuresPerSecond = 0.1;
  // What waits unsent for one page: the replay stops above `sendHighWater` and goes on as
  // it leaves; a page with more than `sendBound` unsent is dropped, as a member is.
  qint64 sendHighWater = 256 * 1024;
  qint64 sendBound = qint64(1) << 20;
};

// TLS for the page's port: the certificate (with the chain after it) and its key.
struct TWebTls {
  QList<QSslCertificate> chain;
  QSslKey key;
};

struct TWebSettings {
  QHostAddress address = QHostAddress::Any;  // --web [ADDR:]PORT
  quint16 port = 0;
  std::optional<TWebTls> tls;  // --web-cert, --web-key
  QString passphrase;          // --web-passphrase-file; empty: none asked
  TWebLimits limits;
  // Arrivals per address: the pacing of members' arrivals (TSocketOptions::arrivals).
  TArrivalLimits arrivals = TSocketOptions{}.arrivals;
};
