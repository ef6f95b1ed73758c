#pragma once

#include <algorithm>
#include <chrono>

// A rate: `burst` events at once, then `perSecond` on average. A rate of 0 a second
// allows everything.
struct TRate {
  double burst = 0;
  double perSecond = 0;
};

// What a rate allows from moment to moment (a token bucket), on a clock of milliseconds
// given by the caller (any steady clock; tests drive it by hand). It starts full.
class TAllowance {
 public:
  explicit TAllowance(TRate rate = {}) : rate_(rate), tokens_(rate.burst) {}

  bool Unlimited() const { return rate_.perSecond <= 0; }
  // Spends one event when one is allowed at now with `keep` events still left after it;
  // false (nothing spent) otherwise.
  bool Take(std::chrono::milliseconds now, double keep = 0) {
    if (Unlimited()) return true;
    Refill(now);
    if (tokens_ < 1 + keep) return false;
    tokens_ -= 1;
    return true;
  }
  // When Take(keep) will next succeed (now when it would at once).
  std::chrono::milliseconds NextAt(std::chrono::milliseconds now, double keep = 0) {
    if (Unlimited()) return now;
    Refill(now);
    const double missing = 1 + keep - tokens_;
    if (missing <= 0) return now;
    return now + std::chrono::milliseconds(
                     static_cast<long long>(missing * 1000.0 / rate_.perSecond) + 1);
  }
  // Back at its full burst: nothing to remember of it any more.
  bool Full(std::chrono::milliseconds now) {
    Refill(now);
    return tokens_ >= rate_.burst;
  }

 private:
  void Refill(std::chrono::milliseconds now) {
    if (!started_) {
      started_ = true;
      refilled_ = now;
    }
    if (now > refilled_) {
      const double added = double((now - refilled_).count()) * rate_.perSecond / 1000.0;
      tokens_ = std::min(rate_.burst, tokens_ + added);
      refilled_ = now;
    }
  }

  TRate rate_;
  double tokens_;
  bool started_ = false;
  std::chrono::milliseconds refilled_{0};
};
