#pragma once

#include <chrono>

// A token bucket: up to `burst` events at once, then `perSecond` on average. An
// allowance of 0 per second means no limit. A charge may spend more than is there: the
// deficit is filled at the same rate before the next event is allowed.
class TRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  TRateLimit(int burst = 0, double perSecond = 0);

  bool Unlimited() const { return perSecond_ <= 0; }
  // Spends one event if the allowance has one now; false (nothing spent) otherwise.
  bool Take(Clock::time_point now);
  // Spends `events` now, whatever is there (the allowance may go below zero).
  void Charge(double events, Clock::time_point now);
  // When the next event is allowed (now, when it is allowed at once).
  Clock::time_point NextAllowed(Clock::time_point now);
  // Whether the whole burst is there again by now.
  bool Full(Clock::time_point now);

 private:
  void Refill(Clock::time_point now);

  double burst_;
  double perSecond_;
  double tokens_;
  Clock::time_point refilled_{};
};
