#pragma once

#include <chrono>

// A rate: `burst` events at once, then `perSecond` on average. 0 a second means no limit.
struct TRate {
  int burst = 0;
  double perSecond = 0;
};

// A token bucket over a rate; it starts full. A charge may spend more than is there: the
// deficit is filled at the same rate before the next event is allowed. `keep` asks for
// events that must still be left after the one taken, so that one kind of use cannot spend
// the last of a burst that another needs.
class TRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  TRateLimit(int burst = 0, double perSecond = 0);
  explicit TRateLimit(TRate rate) : TRateLimit(rate.burst, rate.perSecond) {}

  bool Unlimited() const { return perSecond_ <= 0; }
  // Spends one event if the allowance has one now (with `keep` left after it); false
  // (nothing spent) otherwise.
  bool Take(Clock::time_point now, double keep = 0);
  // Spends `events` now, whatever is there (the allowance may go below zero).
  void Charge(double events, Clock::time_point now);
  // When Take(keep) will next succeed (now, when it would at once).
  Clock::time_point NextAllowed(Clock::time_point now, double keep = 0);
  // Whether the whole burst is there again by now.
  bool Full(Clock::time_point now);

 private:
  void Refill(Clock::time_point now);

  double burst_;
  double perSecond_;
  double tokens_;
  Clock::time_point refilled_ = Clock::time_point::min();  // min: not used yet
};
