#pragma once

#include "SocketOptions.h"

// The options with no allowance on reads or sends, for tests about something else that
// send faster than any person types (the flood limits have tests of their own).
inline TSocketOptions WithoutRateLimits(TSocketOptions options = {}) {
  options.acceptedReads.perSecond = 0;
  options.connectedReads.perSecond = 0;
  options.connectedSendsPerSecond = 0;
  return options;
}
