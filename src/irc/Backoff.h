#pragma once

#include <algorithm>
#include <chrono>

// The pause before the next attempt: first, then doubled each time up to most.
class TBackoff {
 public:
  TBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
      : first_(first), most_(most), next_(first) {}

  // The pause to wait now; the one after is twice as long (up to most).
  std::chrono::milliseconds Next() {
    const std::chrono::milliseconds pause = next_;
    next_ = std::min(most_, next_ * 2);
    return pause;
  }
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds most_;
  std::chrono::milliseconds next_;
};
