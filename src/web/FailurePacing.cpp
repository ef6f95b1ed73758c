/*
 * Keeps one allowance per failing source: Wait only looks it up, Failed spends from it and, at
 * each 64th failure, sweeps out the sources whose allowance is full again.
 */
#include "FailurePacing.h"

#include <algorithm>

TFailurePacing::TFailurePacing(int burst, double perSecond)
    : rate_{std::max(1, burst), std::max(perSecond, 1e-6)} {}

TFailurePacing::Clock::duration TFailurePacing::Wait(std::uint32_t source, Clock::time_point now) {
  const auto found = sources_.find(source);
  // A source without an entry has its whole allowance, so it need not wait.
  if (found == sources_.end()) return Clock::duration::zero();
  return found->second.NextAllowed(now) - now;
}

void TFailurePacing::Failed(std::uint32_t source, Clock::time_point now) {
  TRateLimit& allowance = sources_.try_emplace(source, rate_).first->second;
  // Checked only while one was allowed, so this never spends below zero.
  allowance.Take(now);
  if (++sinceForget_ >= 64) Forget(now);
}

void TFailurePacing::Forget(Clock::time_point now) {
  sinceForget_ = 0;
  for (auto i = sources_.begin(); i != sources_.end();)
    i = i->second.Full(now) ? sources_.erase(i) : std::next(i);
}
