// The flood decisions on a clock of the test's own: the token bucket that every allowance
// uses (reads, sends, arrivals), and the arrivals' pacing per address with the program's
// figures (TSocketOptions::arrivals), to the exact turn.

#include <gtest/gtest.h>

#include <chrono>

#include "FloodControl.h"
#include "RateLimit.h"

namespace {

using namespace std::chrono_literals;
using Clock = TRateLimit::Clock;
using EArrival = TArrivalPacing::EArrival;

const Clock::time_point kStart = Clock::time_point() + 1000s;

TEST(RateLimit, ABurstThenTheRateAndNoLimitAtZero) {
  TRateLimit limit(3, 2.0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take(kStart)) << i;
  EXPECT_FALSE(limit.Take(kStart));
  EXPECT_EQ(limit.NextAllowed(kStart), kStart + 500ms);
  EXPECT_FALSE(limit.Take(kStart + 499ms));
  EXPECT_TRUE(limit.Take(kStart + 500ms));
  // Never more than the burst, however long it waited.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take(kStart + 1h)) << i;
  EXPECT_FALSE(limit.Take(kStart + 1h));

  TRateLimit unlimited;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.Take(kStart));
  EXPECT_EQ(unlimited.NextAllowed(kStart), kStart);
}

TEST(RateLimit, AChargeMayLeaveADeficitThatTheRateFills) {
  TRateLimit limit(2, 1.0);
  EXPECT_TRUE(limit.Full(kStart));
  limit.Charge(4.5, kStart);  // 2 - 4.5 = -2.5
  EXPECT_FALSE(limit.Full(kStart));
  EXPECT_EQ(limit.NextAllowed(kStart), kStart + 3500ms);
  EXPECT_FALSE(limit.Take(kStart + 3499ms));
  EXPECT_TRUE(limit.Take(kStart + 3500ms));
  EXPECT_FALSE(limit.Full(kStart + 4s));
  EXPECT_TRUE(limit.Full(kStart + 5500ms));
}

// What is kept for another use stays: a take that would leave fewer than `keep` waits, and
// the wait is until enough is there. A clock that starts at its zero (the IRC link's) fills
// the bucket like any other.
TEST(RateLimit, WhatIsKeptIsLeftAndAClockFromZeroFillsAsAnyOther) {
  const Clock::time_point zero;
  TRateLimit limit(5, 2.0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take(zero, 2)) << i;
  EXPECT_FALSE(limit.Take(zero, 2));
  EXPECT_EQ(limit.NextAllowed(zero, 2), zero + 500ms);
  EXPECT_TRUE(limit.Take(zero));  // the kept two are there for a take that keeps nothing
  EXPECT_TRUE(limit.Take(zero));
  EXPECT_FALSE(limit.Take(zero));
  EXPECT_TRUE(limit.Take(zero + 500ms));
  EXPECT_TRUE(limit.Full(zero + 3s));
}

class ArrivalPacing : public ::testing::Test {
 protected:
  static constexpr TArrivalPacing::Address kOne = 0x7f000002, kOther = 0x7f000003;
  TArrivalLimits limits_;  // the program's: 25 at once, then 1 a second
  TArrivalPacing pacing_{limits_};
  TArrivalPacing::Waiter next_ = 0;

  EArrival Arrive(TArrivalPacing::Address address, Clock::time_point at) {
    return pacing_.Arrive(address, ++next_, at);
  }
};

TEST_F(ArrivalPacing, TheBurstIsInAtOnceThenOneASecondFirstComeFirstServed) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Arrive(kOne, kStart), EArrival::Admitted) << i;
  EXPECT_EQ(Arrive(kOne, kStart), EArrival::Waits);       // waiter 26
  EXPECT_EQ(Arrive(kOne, kStart), EArrival::Waits);       // waiter 27
  EXPECT_EQ(Arrive(kOther, kStart), EArrival::Admitted);  // another address is not held up
  EXPECT_EQ(pacing_.NextTurn(kStart), kStart + 1s);
  EXPECT_TRUE(pacing_.Due(kStart + 999ms).empty());
  EXPECT_EQ(pacing_.Due(kStart + 1s), std::vector<TArrivalPacing::Waiter>{26});
  EXPECT_EQ(pacing_.NextTurn(kStart + 1s), kStart + 2s);
  // A newcomer while others wait takes its place behind them, even with arrivals to spare.
  EXPECT_EQ(Arrive(kOne, kStart + 2500ms), EArrival::Waits);  // waiter 29
  EXPECT_EQ(pacing_.Due(kStart + 3s), (std::vector<TArrivalPacing::Waiter>{27, 29}));
  EXPECT_FALSE(pacing_.NextTurn(kStart + 3s).has_value());
}

TEST_F(ArrivalPacing, AShortStayCostsMoreTheShorterItWas) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Arrive(kOne, kStart), EArrival::Admitted) << i;
  pacing_.Departed(kOne, 0s, kStart);  // 12 more: 0 - 12
  ASSERT_EQ(Arrive(kOne, kStart), EArrival::Waits);
  EXPECT_EQ(pacing_.NextTurn(kStart), kStart + 13s);
  pacing_.Departed(kOne, 5s, kStart);  // half of it: 6 more
  EXPECT_EQ(pacing_.NextTurn(kStart), kStart + 19s);
  pacing_.Departed(kOne, 10s, kStart);  // a stay of the full 10 s costs nothing
  EXPECT_EQ(pacing_.NextTurn(kStart), kStart + 19s);
  EXPECT_TRUE(pacing_.Due(kStart + 18s).empty());
  EXPECT_EQ(pacing_.Due(kStart + 19s).size(), 1u);
}

TEST_F(ArrivalPacing, TooManyWaitingAreTurnedAwayAndOneWhoLeavesGivesUpItsTurn) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Arrive(kOne, kStart), EArrival::Admitted) << i;
  for (int i = 0; i < limits_.mostWaiting; ++i) ASSERT_EQ(Arrive(kOne, kStart), EArrival::Waits);
  EXPECT_EQ(Arrive(kOne, kStart), EArrival::TurnedAway);
  pacing_.Withdraw(kOne, 26);  // the first waiter went away
  EXPECT_EQ(pacing_.Due(kStart + 1s), std::vector<TArrivalPacing::Waiter>{27});
}

TEST_F(ArrivalPacing, AnAddressIsForgottenOnceItsAllowanceIsFullAgain) {
  for (TArrivalPacing::Address a = 1; a <= 100; ++a)
    ASSERT_EQ(Arrive(a, kStart), EArrival::Admitted);
  EXPECT_EQ(pacing_.Remembered(), 100);
  // Each call looks at a share of them; by 100 calls later all have been looked at.
  for (int i = 0; i < 100; ++i) pacing_.Departed(1000 + i, 1h, kStart + 2s);
  EXPECT_EQ(pacing_.Remembered(), 0);
}

TEST(ArrivalPacingWithoutRate, AdmitsEveryone) {
  TArrivalLimits limits;
  limits.perSecond = 0;
  TArrivalPacing pacing(limits);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(pacing.Arrive(1, TArrivalPacing::Waiter(i), kStart), EArrival::Admitted);
    pacing.Departed(1, 0s, kStart);
  }
}

}  // namespace
