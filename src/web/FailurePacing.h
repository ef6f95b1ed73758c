#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "RateLimit.h"

// Wrong passphrases per source (AddressKey): `burst` at once, then `perSecond`. While a
// source has none left, its attempts are not even checked. A source is remembered only
// while it has used any of its allowance, so memory stays bounded by the sources that
// failed lately.
class TFailurePacing {
 public:
  using Clock = TRateLimit::Clock;

  TFailurePacing(int burst, double perSecond);

  // How long the source must wait before an attempt is checked (zero: now).
  Clock::duration Wait(std::uint32_t source, Clock::time_point now);
  // An attempt from the source failed.
  void Failed(std::uint32_t source, Clock::time_point now);

 private:
  void Forget(Clock::time_point now);

  TRate rate_;
  std::unordered_map<std::uint32_t, TRateLimit> sources_;
  int sinceForget_ = 0;
};
