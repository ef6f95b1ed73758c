/*
 * Keeps a count of tokens that is brought up to date only when asked, from the time passed since
 * the last refill, so that no timer is needed.
 */
#include "RateLimit.h"

#include <algorithm>

TRateLimit::TRateLimit(int burst, double perSecond)
    : burst_(std::max(burst, 1)), perSecond_(perSecond), tokens_(burst_) {}

void TRateLimit::Refill(Clock::time_point now) {
  // The first use starts the clock; subtracting min from now would overflow.
  if (refilled_ == Clock::time_point::min()) refilled_ = now;
  const double seconds = std::chrono::duration<double>(now - refilled_).count();
  if (seconds > 0) {
    tokens_ = std::min(burst_, tokens_ + seconds * perSecond_);
    refilled_ = now;
  }
}

bool TRateLimit::Take(Clock::time_point now, double keep) {
  if (Unlimited()) return true;
  Refill(now);
  if (tokens_ < 1 + keep) return false;
  tokens_ -= 1;
  return true;
}

void TRateLimit::Charge(double events, Clock::time_point now) {
  if (Unlimited()) return;
  Refill(now);
  tokens_ -= events;
}

TRateLimit::Clock::time_point TRateLimit::NextAllowed(Clock::time_point now, double keep) {
  if (Unlimited()) return now;
  Refill(now);
  if (tokens_ >= 1 + keep) return now;
  // With -1 tokens, a keep of 0 and 2 a second, 2 tokens are lacking and the wait is 1 s.
  const auto wait = std::chrono::duration<double>((1 + keep - tokens_) / perSecond_);
  return now + std::chrono::ceil<Clock::duration>(wait);
}

bool TRateLimit::Full(Clock::time_point now) {
  if (Unlimited()) return true;
  Refill(now);
  return tokens_ >= burst_;
}
