#pragma once

#include <QtGlobal>
#include <chrono>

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
};
