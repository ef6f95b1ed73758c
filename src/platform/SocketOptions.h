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

// Tunables of every connection. The program uses the defaults; tests shorten them.
struct TSocketOptions {
  // Least time between the end of one message and the start of the next on one
  // connection, so that back-to-back messages reach the peer in separate reads.
  std::chrono::milliseconds messageSpacing{100};
  // A send is refused (and the connection ended) once this many bytes wait unsent.
  qsizetype sendQueueBound = qsizetype(1) << 20;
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

  // The longest wait for the peer's host name before a connection is announced; past it
  // the name is empty, as for an address without one.
  std::chrono::milliseconds peerNameLimit{2000};
  // Where names are looked up; null: the system's resolver.
  IResolver* resolver = nullptr;
};
