/*
 * Waits until a given moment, computes deadlines and reduces a list of delays to three figures.
 */
#include "Measures.h"

#include <algorithm>
#include <thread>

#include "Swarm.h"

namespace BenchMeasures {

void SleepUntilNs(std::int64_t ns) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

std::int64_t After(std::chrono::milliseconds time) {
  return Swarm::NowNs() + std::chrono::nanoseconds(time).count();
}

Summary Summarize(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {
    // Adding just under 1 before truncating rounds up: 10 values give 9.9 and so rank 10, 200 give
    // exactly rank 198.
    size_t r = size_t(q * double(values.size()) + 0.999999);
    return values[std::clamp<size_t>(r, 1, values.size()) - 1];
  };
  s.median = rank(0.5);
  s.p99 = rank(0.99);
  s.max = values.back();
  return s;
}

}  // namespace BenchMeasures
