#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <vector>

// How late a short repeating timer fires while the event loop turns: what a handler
// that holds the loop would show.
class LatenessProbe {
 public:
  explicit LatenessProbe(int periodMs = 1);

  // The given quantile (0..1) of the lateness in milliseconds; a huge value before any tick.
  double Quantile(double q) const;
  double WorstMs() const { return Quantile(1.0); }
  size_t Ticks() const { return lateness_.size(); }

 private:
  int periodMs_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  std::vector<double> lateness_;
};
