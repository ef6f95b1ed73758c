/*
 * Stores how far each gap between ticks exceeds the period; the first tick only sets the starting
 * point.
 */
#include "LatenessProbe.h"

#include <algorithm>

LatenessProbe::LatenessProbe(int periodMs) : periodMs_(periodMs) {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const qint64 now = clock_.nsecsElapsed();
    // With a period of 1 ms, a gap of 3.5 ms is stored as 2.5.
    if (last_ >= 0) lateness_.push_back(double(now - last_) / 1e6 - periodMs_);
    last_ = now;
  });
  clock_.start();
  timer_.start(periodMs_);
}

double LatenessProbe::Quantile(double q) const {
  if (lateness_.empty()) return 1e9;
  std::vector<double> sorted = lateness_;
  std::sort(sorted.begin(), sorted.end());
  // The index is rounded down: for 11 values, 0.95 gives 9.5 and so sorted[9].
  return sorted[size_t(q * double(sorted.size() - 1))];
}
