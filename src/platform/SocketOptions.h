#pragma once

#include <QtGlobal>
#include <chrono>

class IResolver;

// How much one peer may make a connection read: a read takes at most `chunk` bytes
// (what stays pending is read next time), and reads are allowed up to `burst` at once
// and `perSecond` on average (0: no limit). A peer over the allowance is read no
// sooner than the allowance returns; one whose unread input then passes `unreadLimit`
// (0: no limit), or that stays over the allowance longer than `excessLimit` (0: no
// limit), is ended as a failed connection.
struct TReadLimits {
  qsizetype chunk = 64 * 1024;
  int burst = 0;
  double perSecond = 0;
  qsizetype unreadLimit = 0;
  std::chrono::milliseconds excessLimit{0};
};

// How a connection waits for the peer's system to acknowledge a message before it sends
// the next (TSendQueue). On a link without loss the acknowledgement comes long before the
// spacing has passed (a LAN's round trip is about a millisecond; a receiver that delays
// its acknowledgement does so for 40 ms on Linux, up to 200 ms on Windows), so nothing
// waits. After a resend the message reaches the peer's program only as the late
// acknowledgement comes back: the next one then waits `resendMargin` more, long enough
// for a program that reads as data comes (ours takes each within a frame, 16 ms) and
// short beside what the resend itself cost (TCP resends after 200 ms at the least).
// While a message waits, the queue looks `firstLook` after it became due, then at
// doubling intervals up to `lookInterval`, which is under the margin, so that a resend's
// acknowledgement costs no more than the margin and a merely delayed one (no resend: the
// message had long arrived, only its acknowledgement waited) at most one interval. A
// connection still unacknowledged after `slowAfter` (TCP resends a segment after 0.2,
// 0.4, 0.8, 1.6 and 3.2 s; a link silent for longer is down) is looked at once every
// `slowLookInterval` until the keepalive's time ends it.
struct TAcknowledgementPacing {
  std::chrono::milliseconds firstLook{1};
  std::chrono::milliseconds lookInterval{20};
  std::chrono::milliseconds slowAfter{10000};
  std::chrono::milliseconds slowLookInterval{1000};
  std::chrono::milliseconds resendMargin{50};
};

// How the host paces arrivals from one source address (TArrivalPacing). Every admitted
// arrival costs every member an "Enter:", its line a "Message:" and its departure an
// "Exit:", and each member is sent at most 10 messages a second (the spacing).
// - `burst` at once, then `perSecond`: 50 people behind one address (a terminal server)
//   who all arrive at once are all in within 25 s; arrivals at one a second take at most
//   a tenth of what a member can be sent. A person who reconnects a few times a minute
//   never comes near it.
// - A departure within `shortStay` of its admission costs up to `shortStayCost` arrivals
//   more, in proportion to how short the stay was (the allowance may go below zero): a
//   peer that arrives, says a line and leaves at once pays for 13 arrivals per visit, so
//   once the two or three visits of its burst are spent it is let in once per 13 s (three
//   messages at each member), while a group that stays pays only for its arrivals, and a
//   person who stays 5 s pays 7.
// - Newcomers beyond the allowance wait their turn, unread; more than `mostWaiting` from
//   one address are closed at once, so that waiting costs the host bounded descriptors.
// A rate of 0 paces nothing.
struct TArrivalLimits {
  int burst = 25;
  double perSecond = 1.0;
  std::chrono::milliseconds shortStay{10000};
  double shortStayCost = 12;
  int mostWaiting = 64;
};

// Tunables of every connection. The program uses the defaults; tests shorten them.
struct TSocketOptions {
  // Least time between the end of one message and the start of the next on one
  // connection, so that back-to-back messages reach the peer in separate reads.
  std::chrono::milliseconds messageSpacing{100};
  // A send is refused (and the connection ended) once this many bytes wait unsent.
  qsizetype sendQueueBound = qsizetype(1) << 20;
  // Waiting for the peer's acknowledgement between messages.
  TAcknowledgementPacing acknowledgements;
  // A fan-out to at least this many connections hands all its sends to the kernel in one
  // io_uring submission where the system allows io_uring (TSendBatch), instead of one
  // send() each; 0: never.
  int batchedFanOutFrom = 1;
  // How long a closed connection may go on sending what was still queued.
  std::chrono::milliseconds closeDrainLimit{2000};
  // TCP keepalive: idle time before the first probe, time between probes, probes.
  int keepAliveIdleSeconds = 60;
  int keepAliveIntervalSeconds = 10;
  int keepAliveProbes = 3;

  // What the host reads of each member. A person typing sends a line every few seconds
  // and a quick burst of a few short answers at the most; 10 at once and 4 a second is
  // more than any typist, and less than half of the 10 messages a second (the spacing)
  // that any member can be sent, so one sender never takes most of everybody's share.
  // The burst is twice what a member of ours sends at once (below), so that lines that
  // the network delivers closer together than they were sent never look like too many.
  TReadLimits acceptedReads{64 * 1024, 10, 4.0, 64 * 1024, std::chrono::seconds(10)};
  // What a member reads of its host, which spaces its messages 100 ms apart: twice that
  // pace is never reached by a host of ours, and a faster one is read at this pace.
  TReadLimits connectedReads{64 * 1024, 20, 20.0, 0, std::chrono::milliseconds(0)};
  // How fast a member sends to its host: the host's allowance above, so that a member of
  // ours is never throttled however fast its user types or pastes.
  int connectedSendBurst = 5;
  double connectedSendsPerSecond = 4.0;

  // How the host paces arrivals per source address.
  TArrivalLimits arrivals;

  // The longest wait for the peer's host name before a connection is announced; past it
  // the name is empty, as for an address without one.
  std::chrono::milliseconds peerNameLimit{2000};
  // Where names are looked up; null: the system's resolver.
  IResolver* resolver = nullptr;
};
