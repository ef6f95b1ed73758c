/*
 * Measures one fan-out run on a freshly started host and gathers the result in a Run. RunOn starts
 * the host, reads its idle memory, then builds the swarm and reads the memory again with the
 * members in place. SendLines sends from member 0 and switches the host measurement at the borders
 * of the thirds. Collect then turns the send moments into delays and losses. The host must outlive
 * the swarm, so the swarm sits in an inner block that ends before Stop.
 */
#include "FanOutScenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ProcessCost.h"
#include "Swarm.h"
#include "SwarmSetup.h"

namespace BenchFanOut {

namespace {

using BenchMeasures::Ms;
using BenchMeasures::SleepUntilNs;

// Each third's measurement is taken or started this long before its first line is sent.
constexpr std::int64_t kBeforeLineNs = 150'000'000;

// The cost of the middle third from the readings at its ends.
Cost CostOf(const ProcessCost& from, const ProcessCost& until, int lines, int receivers) {
  // For example, 100 lines to 49 receivers are 4900 deliveries; 49,000,000 ns of CPU time between
  // the readings are 49 ms, so 10 ms per 1000 deliveries. With no deliveries the result stays not
  // ok and nothing is divided by zero.
  Cost cost;
  cost.deliveries = long(lines) * receivers;
  cost.ok = from.ok && until.ok && cost.deliveries > 0;
  if (!cost.ok) return cost;
  cost.cpuMsPer1000 = double(until.cpuNs - from.cpuNs) / 1e6 * 1000.0 / double(cost.deliveries);
  cost.wakeUpsPerLine = double(until.WakeUpsSince(from)) / double(lines);
  return cost;
}

// Sends the lines on their schedule, with each third's measurement; returns the moments
// of the sends.
std::vector<std::int64_t> SendLines(Swarm& swarm, BenchHosts::Host& host, int lines, int gapMs,
                                    bool countSyscalls, Run& run) {
  // Integer division leaves the remainder to the last third: 100 lines split into 33, 33 and 34.
  const int costFrom = lines / 3, countFrom = 2 * lines / 3;
  const std::int64_t gapNs = std::int64_t(gapMs) * 1'000'000;
  const std::int64_t start = Swarm::NowNs() + 50'000'000;
  std::vector<std::int64_t> sent(size_t(lines), 0);
  ProcessCost from, until;
  SyscallCount syscalls;
  BenchHosts::StillOn(host);
  std::fprintf(stderr, "  the lines begin\n");
  for (int i = 0; i < lines; ++i) {
    // Each moment is counted from the start and not from the previous send, so one late send does
    // not shift the later ones.
    const std::int64_t at = start + std::int64_t(i) * gapNs;
    if (i == costFrom) {
      SleepUntilNs(at - kBeforeLineNs);
      // The probe stops before the first cost reading, so its ticks and its report stay out of the
      // middle third's cost.
      run.stillness = BenchHosts::StillOff(host);
      from = ProcessCost::Of(host.pid);
    }
    if (i == countFrom) {
      SleepUntilNs(at - kBeforeLineNs);
      // The closing reading comes before the system call count starts, which keeps the attaching
      // out of the middle third.
      until = ProcessCost::Of(host.pid);
      if (countSyscalls) syscalls.Start(host.pid);
    }
    SleepUntilNs(at);
    sent[size_t(i)] = swarm.SendLine(0, i);
  }
  SleepUntilNs(start + std::int64_t(lines) * gapNs - kBeforeLineNs);
  const std::optional<long long> counted = syscalls.Stop();
  std::fprintf(stderr, "  the lines have ended\n");
  const int receivers = swarm.Size() - 1;
  run.cost = CostOf(from, until, countFrom - costFrom, receivers);
  if (counted && lines > countFrom) {
    run.cost.syscallsPerDelivery = double(*counted) / double(long(lines - countFrom) * receivers);
  }
  return sent;
}

// The delays, losses and merged reads of the lines.
void Collect(const Swarm& swarm, const std::vector<std::int64_t>& sent, Run& run) {
  const std::int64_t deadline = Swarm::NowNs() + 5'000'000'000LL;
  // All lines share the one deadline, so lost lines hold the run up by about 5 s in total and not
  // 5 s each.
  for (size_t i = 0; i < sent.size(); ++i) swarm.WaitLine(int(i), 0, deadline);
  std::vector<double> latencies;
  for (size_t i = 0; i < sent.size(); ++i) {
    std::int64_t last = 0;
    bool complete = true;
    for (int k = 1; k < swarm.Size(); ++k) {
      // A line missing at two receivers adds 2 to the losses and gives no delay at all, since its
      // last arrival is unknown.
      const std::int64_t at = swarm.Arrival(k, int(i));
      if (at == 0) {
        ++run.lost;
        complete = false;
      }
      last = std::max(last, at);
    }
    if (complete) latencies.push_back(Ms(last - sent[i]));
  }
  run.latency = BenchMeasures::Summarize(latencies);
  run.merged = swarm.MergedReads();
}

}  // namespace

Run RunOn(const std::string& kind, int members, int lines, int gapMs, bool countSyscalls) {
  Run run;
  run.members = members;
  BenchHosts::Host host;
  if (!BenchHosts::StartFor(kind, host, run.problem)) return run;
  run.started = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.rssIdleKiB = BenchHosts::RssKiB(host);
  run.heapIdle = BenchHosts::HeapInUse(host);
  {
    Swarm swarm(host.port, members, lines, BenchSetup::ReaderThreads(), BenchSetup::WireOf(host));
    if (BenchSetup::SetUpInTurn(swarm, "fan-out")) {
      run.rssFullKiB = BenchHosts::RssKiB(host);
      run.heapFull = BenchHosts::HeapInUse(host);
      // Done after the setup, so that the merged reads reported later belong to the lines.
      swarm.ResetCounters();
      const std::vector<std::int64_t> sent =
          SendLines(swarm, host, lines, gapMs, countSyscalls, run);
      Collect(swarm, sent, run);
      run.ok = true;
    }
    // Before the members go: their leaving all at once is no part of the scenario.
    run.boxes = BenchHosts::BoxCount(host);
  }
  BenchHosts::Stop(host);
  return run;
}

}  // namespace BenchFanOut
