#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Small helpers of the benchmark's scenarios: time in the swarm's nanoseconds, and the
// summary of a set of delays.
namespace BenchMeasures {

inline double Ms(std::int64_t ns) {
  return double(ns) / 1e6;
}

void SleepUntilNs(std::int64_t ns);
// The swarm's clock (Swarm::NowNs) `time` from now.
std::int64_t After(std::chrono::milliseconds time);

struct Summary {
  double median = 0, p99 = 0, max = 0;
};
// The median, the 99th percentile (the value at rank ceil(0.99 n)) and the maximum.
Summary Summarize(std::vector<double> values);

}  // namespace BenchMeasures
