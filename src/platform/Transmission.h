#pragma once

#include <chrono>
#include <cstdint>

// What a TCP connection's system says of the bytes handed to it, read in one system call
// (TCP_INFO): whether the peer's system has acknowledged all of them, how many segments
// have been resent so far, and how long ago the last acknowledgement came.
struct TTransmission {
  bool acknowledged = false;  // nothing handed over waits unsent or unacknowledged
  bool closed = false;        // reset or timed out: nothing will be acknowledged any more
  std::uint32_t resends = 0;
  std::chrono::milliseconds sinceLastAck{0};

  // False when fd is no TCP connection (nothing to wait for then).
  static bool Read(int fd, TTransmission& state);
};
