#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "RateLimit.h"
#include "SocketOptions.h"

// The flood decisions of the socket layer: what one connection's peer may make it read,
// and how fast one source address may bring newcomers in. They decide; the sockets act.
// Figures: TSocketOptions.

// The read allowance of one connection (TReadLimits).
class TReadAllowance {
 public:
  using Clock = std::chrono::steady_clock;
  enum class EVerdict {
    Read,  // read now (one read spent)
    Wait,  // nothing pending: read when the peer next sends
    End,   // a flood: end the connection as a failed one
  };

  explicit TReadAllowance(const TReadLimits& limits);

  // Input is pending: true spends one read; false means over the allowance, to be held
  // back until HoldBack() says.
  bool Take(Clock::time_point now);
  // The connection is held back (not read) from now: when to look again.
  Clock::time_point HoldBack(Clock::time_point now);
  // What to do when that time has come, with `pending` bytes unread.
  EVerdict Resume(Clock::time_point now, int pending);

 private:
  const TReadLimits& limits_;
  TRateLimit allowance_;
  Clock::time_point overSince_{};  // held back since; unset while within the allowance
};

// Arrivals per source address (TArrivalLimits): a burst, then a steady rate, and a
// departure soon after its admission costs more; newcomers beyond it wait their turn,
// first come first served per address. An address is remembered only while its
// allowance is below the full burst or somebody from it waits, so memory stays flat.
class TArrivalPacing {
 public:
  using Clock = std::chrono::steady_clock;
  using Address = std::uint32_t;  // IPv4, host order
  using Waiter = std::uint64_t;   // the caller's name for a newcomer that waits
  enum class EArrival { Admitted, Waits, TurnedAway };

  explicit TArrivalPacing(const TArrivalLimits& limits);

  // A newcomer: admitted now (one arrival spent), waiting as `waiter` for its turn, or
  // turned away (too many wait already).
  EArrival Arrive(Address address, Waiter waiter, Clock::time_point now);
  // A waiter that went away before its turn.
  void Withdraw(Address address, Waiter waiter);
  // An admitted newcomer has gone, `stayed` after its admission.
  void Departed(Address address, Clock::duration stayed, Clock::time_point now);
  // The waiters whose turn has come by now, in order, each one arrival spent.
  std::vector<Waiter> Due(Clock::time_point now);
  // When the next waiter's turn comes; nothing while nobody waits.
  std::optional<Clock::time_point> NextTurn(Clock::time_point now);

  // Addresses remembered (for tests of the memory it keeps).
  qsizetype Remembered() const { return qsizetype(addresses_.size()); }

 private:
  struct TAllowance {
    TRateLimit arrivals;
    // In order of arrival; at most `mostWaiting`. A vector: an address that nobody waits
    // at (nearly all) costs no allocation for it.
    std::vector<Waiter> waiting;
  };
  TAllowance& Find(Address address);
  // Forgets the addresses that are back at a full allowance with nobody waiting, now and
  // then (so that each call costs little on average).
  void Forget(Clock::time_point now);

  TArrivalLimits limits_;
  std::unordered_map<Address, TAllowance> addresses_;
  std::unordered_set<Address> withWaiters_;
  qsizetype callsSinceForget_ = 0;
};
