/*
 * Decides by token buckets how much a connection may read and when newcomers from one address get
 * in, with the time passed in by the caller. For reads, Take spends a token, HoldBack notes when
 * the excess began, and Resume picks reading, waiting or ending. For arrivals, Arrive spends from
 * the address's allowance or queues the waiter, Due later hands out turns and NextTurn tells when
 * to ask again. withWaiters_ mirrors the addresses whose queue is not empty, so that Due and
 * NextTurn visit those alone.
 */
#include "FloodControl.h"

#include <algorithm>

// ---- TReadAllowance ----

TReadAllowance::TReadAllowance(const TReadLimits& limits)
    : limits_(limits), allowance_(limits.burst, limits.perSecond) {}

bool TReadAllowance::Take(Clock::time_point now) {
  if (!allowance_.Take(now)) return false;
  overSince_ = {};  // back within the allowance
  return true;
}

TReadAllowance::Clock::time_point TReadAllowance::HoldBack(Clock::time_point now) {
  // Set by the first hold-back alone, so that a run of them is timed from its start; a successful
  // Take clears it.
  if (overSince_ == Clock::time_point{}) overSince_ = now;
  return allowance_.NextAllowed(now);
}

TReadAllowance::EVerdict TReadAllowance::Resume(Clock::time_point now, int pending) {
  const bool overflowing = limits_.unreadLimit > 0 && pending > limits_.unreadLimit;
  const bool tooLong = limits_.excessLimit.count() > 0 && overSince_ != Clock::time_point{} &&
                       now - overSince_ > limits_.excessLimit;
  if (overflowing || tooLong) return EVerdict::End;
  // Whether the peer keeps to the allowance again shows when it next sends.
  if (pending <= 0) return EVerdict::Wait;
  // overSince_ stays set, so a peer read only on held-back turns still runs into excessLimit.
  allowance_.Take(now);
  return EVerdict::Read;
}

// ---- TArrivalPacing ----

TArrivalPacing::TArrivalPacing(const TArrivalLimits& limits) : limits_(limits) {}

void TArrivalPacing::Refill(TAllowance& allowance, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - allowance.refilled).count();
  if (seconds <= 0) return;
  allowance.arrivals =
      std::min(double(limits_.burst), allowance.arrivals + seconds * limits_.perSecond);
  allowance.refilled = now;
}

TArrivalPacing::TAllowance& TArrivalPacing::Find(Address address, Clock::time_point now) {
  auto [at, added] = addresses_.try_emplace(address, TAllowance{double(limits_.burst), now, {}});
  if (!added) Refill(at->second, now);
  return at->second;
}

TArrivalPacing::EArrival TArrivalPacing::Arrive(Address address, Waiter waiter,
                                                Clock::time_point now) {
  // Comes before Find, as it can erase the entry that a reference would point to.
  Forget(now);
  if (limits_.perSecond <= 0) return EArrival::Admitted;
  TAllowance& allowance = Find(address, now);
  // While somebody waits, a newcomer queues even if an arrival is available, or it would overtake
  // them.
  if (allowance.waiting.empty() && allowance.arrivals >= 1) {
    allowance.arrivals -= 1;
    return EArrival::Admitted;
  }
  if (qsizetype(allowance.waiting.size()) >= limits_.mostWaiting) return EArrival::TurnedAway;
  allowance.waiting.push_back(waiter);
  withWaiters_.insert(address);
  return EArrival::Waits;
}

void TArrivalPacing::Withdraw(Address address, Waiter waiter) {
  const auto at = addresses_.find(address);
  if (at == addresses_.end()) return;
  std::vector<Waiter>& waiting = at->second.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), waiter), waiting.end());
  if (waiting.empty()) withWaiters_.erase(address);
}

void TArrivalPacing::Departed(Address address, Clock::duration stayed, Clock::time_point now) {
  Forget(now);
  if (limits_.perSecond <= 0 || stayed >= limits_.shortStay) return;
  // The shorter the stay, the more of the extra cost: what its arrival and departure cost
  // the others was spent on a visit that stayed for nothing.
  const double shortness = 1.0 - std::chrono::duration<double>(stayed) / limits_.shortStay;
  // With a shortStay of 10 s and a cost of 5, leaving after 4 s takes 0.6 * 5 = 3 arrivals. The
  // balance may drop below zero, which puts off the address's next admission further.
  Find(address, now).arrivals -= limits_.shortStayCost * std::max(shortness, 0.0);
}

std::vector<TArrivalPacing::Waiter> TArrivalPacing::Due(Clock::time_point now) {
  std::vector<Waiter> due;
  for (auto it = withWaiters_.begin(); it != withWaiters_.end();) {
    TAllowance& allowance = addresses_.at(*it);
    Refill(allowance, now);
    auto turn = allowance.waiting.begin();
    for (; turn != allowance.waiting.end() && allowance.arrivals >= 1; ++turn) {
      allowance.arrivals -= 1;
      due.push_back(*turn);
    }
    allowance.waiting.erase(allowance.waiting.begin(), turn);
    it = allowance.waiting.empty() ? withWaiters_.erase(it) : std::next(it);
  }
  return due;
}

std::optional<TArrivalPacing::Clock::time_point> TArrivalPacing::NextTurn(Clock::time_point now) {
  std::optional<Clock::time_point> soonest;
  for (const Address address : withWaiters_) {
    TAllowance& allowance = addresses_.at(address);
    Refill(allowance, now);
    const double missing = std::max(1.0 - allowance.arrivals, 0.0);
    // With 0.25 arrivals left and 0.5 per second, 0.75 / 0.5 gives 1.5 s. The rate is above 0
    // here, since Arrive queues nobody otherwise.
    const Clock::time_point turn =
        now + std::chrono::ceil<Clock::duration>(
                  std::chrono::duration<double>(missing / limits_.perSecond));
    if (!soonest || turn < *soonest) soonest = turn;
  }
  return soonest;
}

void TArrivalPacing::Forget(Clock::time_point now) {
  // Sweeps once there were as many calls as addresses, which spreads the cost to about one entry
  // per call.
  if (++callsSinceForget_ < qsizetype(addresses_.size())) return;
  callsSinceForget_ = 0;
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    Refill(it->second, now);
    // Dropping a full entry loses nothing: Find would make it again with the same burst.
    const bool full = it->second.arrivals >= limits_.burst && it->second.waiting.empty();
    it = full ? addresses_.erase(it) : std::next(it);
  }
}
