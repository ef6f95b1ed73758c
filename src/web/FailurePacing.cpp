#include "FailurePacing.h"

#include <algorithm>

TFailurePacing::TFailurePacing(int burst, double perSecond)
    : burst_(std::max(1, burst)), perSecond_(std::max(perSecond, 1e-6)) {}

void TFailurePacing::Refill(TAllowance& allowance, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - allowance.refilled).count();
  allowance.left = std::min(burst_, allowance.left + seconds * perSecond_);
  allowance.refilled = now;
}

TFailurePacing::Clock::duration TFailurePacing::Wait(std::uint32_t source, Clock::time_point now) {
  const auto found = sources_.find(source);
  if (found == sources_.end()) return Clock::duration::zero();
  Refill(found->second, now);
  if (found->second.left >= 1) return Clock::duration::zero();
  const double seconds = (1 - found->second.left) / perSecond_;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void TFailurePacing::Failed(std::uint32_t source, Clock::time_point now) {
  auto [entry, added] = sources_.try_emplace(source, TAllowance{burst_, now});
  Refill(entry->second, now);
  entry->second.left = std::max(0.0, entry->second.left - 1);
  if (++sinceForget_ >= 64) Forget(now);
}

void TFailurePacing::Forget(Clock::time_point now) {
  sinceForget_ = 0;
  for (auto i = sources_.begin(); i != sources_.end();) {
    Refill(i->second, now);
    i = i->second.left >= burst_ ? sources_.erase(i) : std::next(i);
  }
}
