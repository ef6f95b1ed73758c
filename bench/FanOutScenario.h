#pragma once

#include <optional>
#include <string>

#include "Hosts.h"
#include "Measures.h"

// The fan-out: one member sends `lines` lines `gapMs` apart to the others, and each line's
// delay is the time until the last of them has it. The lines run in three thirds, each
// with one measurement of the host besides: the 1 ms lateness probe of its loop (hosts
// with a control channel); nothing, while its CPU time and wake-ups are read before and
// after; the count of its system calls (perf attached to it). The delays are of all the
// lines.
namespace BenchFanOut {

// What the host cost while the middle and the last third of the lines went out.
struct Cost {
  long deliveries = 0;                        // lines of the middle third × receivers
  double cpuMsPer1000 = 0;                    // of those deliveries
  double wakeUpsPerLine = 0;                  // voluntary context switches, all threads
  std::optional<double> syscallsPerDelivery;  // the last third, counted by perf
  bool ok = false;
};

struct Run {
  int members = 0;
  BenchMeasures::Summary latency;
  long lost = 0;
  long long merged = 0;
  BenchHosts::Stillness stillness;
  Cost cost;
  long rssIdleKiB = 0, rssFullKiB = 0;
  long long heapIdle = 0, heapFull = 0;  // bytes the allocator has handed out
  int boxes = -1;                        // the window's modal boxes
  bool started = false;                  // the host started
  bool ok = false;                       // and every roster was complete
  std::string problem;
};

// One run on a host of `kind` (BenchHosts::Start); `countSyscalls` attaches perf for the
// last third of the lines.
Run RunOn(const std::string& kind, int members, int lines, int gapMs, bool countSyscalls);

}  // namespace BenchFanOut
