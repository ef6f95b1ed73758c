#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

#include "BridgeWords.h"
#include "ChannelPeople.h"
#include "IrcUrl.h"
#include "RateLimit.h"
#include "RoomInflow.h"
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
  // Three lanes share that pace, in this order: our own control lines (registration, PONG,
  // our PING, JOIN), at most `controlQueueLines`, past which a new one is refused; the
  // room's conversation, at most `roomQueueLines` (about a minute of the pace), past which
  // the oldest are dropped and one notice in the channel says how many (once the lane has
  // run empty, or every `dropNoticeInterval`); then the chores (arrival and departure
  // notices, WHO, the bridges' names questions and answers, CTCP answers), at most
  // `choreQueueLines`, past which a new one is refused. A chore leaves only while no line
  // of the room waits and the pace keeps room for the next one, so a room's line never
  // waits behind chores.
  qsizetype controlQueueLines = 64;
  qsizetype roomQueueLines = 100;
  std::chrono::milliseconds dropNoticeInterval{60000};
  qsizetype choreQueueLines = 64;
  // The room's arrivals and departures within `noticeGather` of the first go out as one
  // notice (or as few as the line's length allows): a group that comes in together costs
  // the channel and every other bridge one line.
  std::chrono::milliseconds noticeGather{2000};
  // Answers to CTCP questions (VERSION, PING, the bridges' KELVANE-NAMES), as IRC clients
  // do: a few at once, then one every 2 s in all and one every 5 s to one nick; the rest go
  // unanswered. Even at that rate they take under a fifth of the pace above.
  TRate ctcpAnswers{4, 0.5};
  TRate ctcpAnswersPerNick{2, 0.2};
  // Unsent bytes handed to the socket: above `writeLow` nothing more is handed over.
  qsizetype writeLow = 4096;

  // From the server. The socket holds at most `readBuffer` unread bytes; a turn of the event
  // loop handles at most `linesPerTurn` lines, then the next turn goes on; a line longer
  // than `longestLine` (tags included, IRCv3 allows 8191 bytes of them) is dropped.
  qsizetype readBuffer = 32 * 1024;  // above one TLS record (16 KiB and its overhead)
  int linesPerTurn = 50;
  qsizetype longestLine = 8192 + 512;

  // Time. A connection (TCP and TLS) must be made within `connectDeadline`, the channel
  // joined within `joinDeadline` of it. Whatever the server says meanwhile, we send a PING
  // `pingInterval` after the answer to the last one (or the welcome), and it must be
  // answered within `pingDeadline` of asking: a server that talks but never reads is found
  // within 90 s. Bytes of ours that wait (in Qt's buffer or the system's queue) with none
  // of them acknowledged by the server for `stallLimit` end the link too: a server that
  // takes nothing is left within 60 s, as a long stall of TCP's resends is.
  std::chrono::milliseconds connectDeadline{20000};
  std::chrono::milliseconds joinDeadline{60000};
  std::chrono::milliseconds pingInterval{60000};
  std::chrono::milliseconds pingDeadline{30000};
  std::chrono::milliseconds stallLimit{60000};
  // A lost or refused link is tried again after `firstRetry`, doubled after each failure up
  // to `longestRetry`; a link that stayed in the channel `stableLink` starts again from the
  // first.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{60000};
  std::chrono::milliseconds stableLink{60000};
  // How often the link looks at its slow deadlines (identification of nicks, a stall).
  std::chrono::milliseconds tick{500};

  TPeopleLimits people;
  TInflowLimits inflow;
};

// What the link is told to do.
struct TIrcSettings {
  TIrcTarget target;
  QString nick = QStringLiteral("kelvane");
  QByteArray password;  // the server's and the account's (SASL); empty: none
  // A PEM file of the certificate authorities that the server's certificate must chain
  // to, in place of the system's; empty: the system's store.
  QString caFile;
  // The room's words, which the room's owner fills from its own.
  TRoomWords words;
  TIrcLimits limits;
};

// Why the settings cannot be used, in one line, if they cannot: a nick IRC does not allow,
// a CA file that cannot be read or holds no PEM certificate, TLS asked for where Qt has
// none. The URL is read by ParseIrcUrl.
std::optional<QString> CheckIrcSettings(const TIrcSettings& settings);
