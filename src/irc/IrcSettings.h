#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

#include "ChannelPeople.h"
#include "IrcUrl.h"
#include "SendPacer.h"

// The figures of the link. The program uses the defaults; tests shorten them.
struct TIrcLimits {
  // Towards the server. ngircd 26 with its default penalties takes about 3 short lines a
  // second and 2.2 of 512 bytes from a client that keeps sending, and 3 or 4 at once
  // after a pause; past that it reads later, and the lines wait in its buffers, beyond
  // every bound of ours. These figures stay about 30 % under it (2.4 short lines a
  // second, 1.5 long ones; 3 short or 2 long at once), which also keeps within what the
  // servers that cut a flooding client off allow (RFC 1459's 5 lines, then one each 2 s,
  // is slower only for long runs of short lines).
  TIrcPacing pacing;
  // The room's lines waiting for the server: about a minute of the pace above. Past it the
  // oldest are dropped, and one notice in the channel says how many.
  qsizetype roomQueueLines = 100;
  // How long drops may go on before a notice tells of those so far.
  std::chrono::milliseconds dropNoticeInterval{60000};
  // Lines of our own that may wait (PONG, WHO, CTCP answers).
  qsizetype controlQueueLines = 64;
  // Unsent bytes handed to the socket: above `writeLow` nothing more is handed over;
  // above `writeLimit` (a server that takes nothing) the link is ended.
  qsizetype writeLow = 4096;
  qsizetype writeLimit = 64 * 1024;

  // From the server. The socket holds at most `readBuffer` unread bytes; a turn of the event
  // loop handles at most `linesPerTurn` lines, then the next turn goes on; a line longer
  // than `longestLine` (tags included, IRCv3 allows 8191 bytes of them) is dropped.
  qsizetype readBuffer = 32 * 1024;  // above one TLS record (16 KiB and its overhead)
  int linesPerTurn = 50;
  qsizetype longestLine = 8192 + 512;

  // Time. A connection (TCP and TLS) must be made within `connectDeadline`, the channel
  // joined within `joinDeadline` of it; after `idleBeforePing` without a line from the
  // server we send a PING, which must be answered within `pingDeadline`.
  std::chrono::milliseconds connectDeadline{20000};
  std::chrono::milliseconds joinDeadline{60000};
  std::chrono::milliseconds idleBeforePing{90000};
  std::chrono::milliseconds pingDeadline{30000};
  // A lost or refused link is tried again after `firstRetry`, doubled after each failure up
  // to `longestRetry`; a link that stayed up `stableLink` starts again from the first.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{60000};
  std::chrono::milliseconds stableLink{60000};
  // How often the link looks at its slow deadlines (identification of nicks).
  std::chrono::milliseconds tick{500};

  TPeopleLimits people;
};

// What the link is told to do.
struct TIrcSettings {
  TIrcTarget target;
  QString nick = QStringLiteral("kelvane");
  QByteArray password;  // the server's and the account's (SASL); empty: none
  // A PEM file of the certificate authorities that the server's certificate must chain
  // to, in place of the system's; empty: the system's store.
  QString caFile;
  TIrcLimits limits;
};
