/*
 * Decides by token buckets when a connection may be read and when a newcomer may come in; times
 * are passed in as `now`, and the waiting is the caller's. For reads, a refused Take leads to
 * HoldBack, and Resume at the time it gave chooses between reading, waiting and ending. For
 * arrivals, Arrive queues whoever finds no allowance, NextTurn tells when to call Due, and Due
 * hands out the waiters. TReadAllowance keeps a reference to its limits, which must outlive it.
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
  // Only the first hold-back sets the time, so the whole stretch over the allowance is measured,
  // not the latest pause.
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
  // Spent on allowance_ directly: this class's own Take would clear overSince_, and a peer with
  // input pending at each Resume would never reach excessLimit.
  allowance_.Take(now);
  return EVerdict::Read;
}

// ---- TArrivalPacing ----

TArrivalPacing::TArrivalPacing(const TArrivalLimits& limits) : limits_(limits) {}

TArrivalPacing::TAllowance& TArrivalPacing::Find(Address address) {
  return addresses_.try_emplace(address, TAllowance{{limits_.burst, limits_.perSecond}, {}})
      .first->second;
}

TArrivalPacing::EArrival TArrivalPacing::Arrive(Address address, Waiter waiter,
                                                Clock::time_point now) {
  Forget(now);
  if (limits_.perSecond <= 0) return EArrival::Admitted;
  TAllowance& allowance = Find(address);
  // Whoever waits already goes first: a token that has come back meanwhile is left for Due, or a
  // newcomer would overtake the queue.
  if (allowance.waiting.empty() && allowance.arrivals.Take(now)) return EArrival::Admitted;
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
  // With a shortStay of 10 s, a cost of 5 and a stay of 4 s, shortness is 0.6 and 3 arrivals are
  // charged; 2 left become -1, so the next arrival needs 2 refilled.
  Find(address).arrivals.Charge(limits_.shortStayCost * std::max(shortness, 0.0), now);
}

std::vector<TArrivalPacing::Waiter> TArrivalPacing::Due(Clock::time_point now) {
  std::vector<Waiter> due;
  for (auto it = withWaiters_.begin(); it != withWaiters_.end();) {
    // at() relies on Forget keeping the addresses that have waiters.
    TAllowance& allowance = addresses_.at(*it);
    auto turn = allowance.waiting.begin();
    for (; turn != allowance.waiting.end() && allowance.arrivals.Take(now); ++turn) {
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
    const Clock::time_point turn = addresses_.at(address).arrivals.NextAllowed(now);
    if (!soonest || turn < *soonest) soonest = turn;
  }
  return soonest;
}

void TArrivalPacing::Forget(Clock::time_point now) {
  // While 100 addresses are remembered, 99 calls return here and the 100th sweeps. Dropping a full
  // one loses nothing, as Find makes it anew with a full burst.
  if (++callsSinceForget_ < qsizetype(addresses_.size())) return;
  callsSinceForget_ = 0;
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    const bool full = it->second.waiting.empty() && it->second.arrivals.Full(now);
    it = full ? addresses_.erase(it) : std::next(it);
  }
}
