// The relay benchmark: the program's host side (headless, in its real window and as
// kelvane-host) against a bare relay and against ngircd, on the same scenarios in the same
// run; the cost of every host per delivery (CPU time, system calls, wake-ups); a fan-out's
// sends through io_uring against one send() each; kelvane-host's IRC link against ngircd
// alone; and the log control's cost per line. Usage: see Usage() below.
// --smoke runs every scenario once at tiny sizes, checks what must always hold (nothing
// lost, no merged reads, complete rosters) and exits non-zero when it does not.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FanOutScenario.h"
#include "HostProcess.h"
#include "Hosts.h"
#include "LinkScenario.h"
#include "LogProcess.h"
#include "NgircdHost.h"
#include "ProcessCost.h"
#include "RateLimit.h"
#include "Report.h"
#include "RoomInflow.h"
#include "Scenarios.h"
#include "SendBatch.h"
#include "SocketOptions.h"

namespace {

// The host reads each member up to a burst and a sustained rate (TSocketOptions::
// acceptedReads); a member over it is read later, so that its lines merge, and is ended
// when it stays over. The benchmark's members send as an honest member does, within it:
// the fan-out's sender a line every 300 ms (3.3 a second), the sustained scenario's
// senders one every period, the storm's and the memory's members only their "Enter:".
// ngircd's members follow the same plans, so that the columns compare like for like.
constexpr int kFanOutGapMs = 300;

// The IRC link's member sends a line every 500 ms, and so does the IRC client beside it:
// the link charges 400 ms plus 1 ms per 2 bytes for a line (about 413 ms for the
// benchmark's), so at 2 lines a second its clock never runs ahead of now and no line
// waits in its queue; the delays are those of a link that keeps up, as with a person
// typing. Checked against the link's pace as the program sets it before anything runs.
constexpr std::chrono::milliseconds kLinkGap{1000};
constexpr bool kLinkPenalties = true;

// The window's timer is judged during the fan-out to this many members.
constexpr int kStillnessMembers = 500;

struct Options {
  bool smoke = false;
  std::string json;
  std::string only;  // one scenario alone, for profiling
  std::vector<std::string> hosts = {"ours", "floor", "window", "kelvane-host", "ngircd"};
  std::vector<int> fanOut, batching;
  int lines = 150, batchingLines = 60;
  int sustainedMembers = 100, sustainedSenders = 10, sustainedPeriodMs = 2000, sustainedRounds = 10;
  int storm = 300, memory = 1000, link = 100, startupRuns = 10;
  long log = 100000;
};

// The rows and notes of the table, and whether everything that must hold held.
struct Report {
  std::vector<Row> rows;
  std::vector<std::string> notes;
  bool healthy = true;
  bool ngircdUsable = true;

  void Check(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    healthy = false;
  }
  void NgircdFailed(const std::string& problem) {
    notes.push_back("ngircd column skipped from here on: " + problem);
    ngircdUsable = false;
  }
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool Wanted(const Options& options, const char* scenario) {
  return options.only.empty() || options.only == scenario;
}

bool Runs(const Options& options, const char* kind) {
  return Contains(options.hosts, kind);
}

// Whether one member that announces itself and then sends at `offsetsMs` (from its
// "Enter:") stays within the host's read allowance, as the program sets it.
bool WithinReadAllowance(const std::vector<int>& offsetsMs) {
  // Read from a default-constructed TSocketOptions, so a change of the program's defaults reaches
  // this check without an edit here.
  const TReadLimits limits = TSocketOptions{}.acceptedReads;
  // The limiter is fed made-up moments instead of the real clock, so a plan that lasts 44.7 s (150
  // lines, 300 ms apart) is judged at once, without sleeping.
  TRateLimit allowance(limits.burst, limits.perSecond);
  // One base moment for the whole plan. The "Enter:" is charged first at offset 0, so a plan whose
  // first line is also at offset 0 needs two messages' worth of allowance at the same instant.
  const auto enter = TRateLimit::Clock::now();
  if (!allowance.Take(enter)) return false;
  for (int ms : offsetsMs) {
    // The offsets are replayed in the order given, so they have to ascend as real sends do. The
    // first refusal settles the answer for the whole plan.
    if (!allowance.Take(enter + std::chrono::milliseconds(ms))) return false;
  }
  return true;
}

// Whether one IRC nick that sends at `offsetsMs` stays within what the link lets the
// channel and one nick make the room send (TInflowLimits), so that none of its lines waits
// or is dropped.
bool WithinInflow(const std::vector<int>& offsetsMs) {
  const TInflowLimits limits;
  TRateLimit channel(limits.channel), nick(limits.nick);
  const auto start = TRateLimit::Clock::now();
  for (int ms : offsetsMs) {
    const auto at = start + std::chrono::milliseconds(ms);
    if (!nick.Take(at) || !channel.Take(at)) return false;
  }
  return true;
}

// Each sender's plan, its lines right after its "Enter:" (the least favourable case),
// against the host's read allowance, and the link's member against the link's pace.
bool PlansWithinAllowances(const Options& options) {
  std::vector<int> fanOutPlan, sustainedPlan, linkPlan;
  for (int i = 0; i < std::max(options.lines, options.batchingLines); ++i)
    fanOutPlan.push_back(i * kFanOutGapMs);
  for (int r = 0; r < options.sustainedRounds; ++r)
    sustainedPlan.push_back(r * options.sustainedPeriodMs);
  // The link's member: its first line, then its lines.
  for (int i = 0; i <= options.link; ++i) linkPlan.push_back(i * int(kLinkGap.count()));
  if (!WithinReadAllowance(fanOutPlan) || !WithinReadAllowance(sustainedPlan) ||
      !WithinReadAllowance(linkPlan)) {
    std::fprintf(stderr,
                 "FAILED: a sender's plan is over the host's read allowance "
                 "(TSocketOptions::acceptedReads); its lines would merge\n");
    return false;
  }
  if (!WithinInflow(linkPlan)) {
    std::fprintf(stderr,
                 "FAILED: the channel's sender is over what the link lets one nick make the "
                 "room send (TInflowLimits); its lines would wait or be dropped\n");
    return false;
  }
  if (BenchLink::LineCost(options.link) > kLinkGap) {
    std::fprintf(stderr,
                 "FAILED: the link's member sends faster than the link's pace (TIrcLimits): "
                 "a line costs %lld ms, the gap is %lld ms; its lines would queue\n",
                 (long long)BenchLink::LineCost(options.link).count(), (long long)kLinkGap.count());
    return false;
  }
  return true;
}

// ---- the fan-out's rows -------------------------------------------------------------

using FanOutRun = BenchFanOut::Run;

std::optional<double> If(bool known, double value) {
  return known ? std::optional<double>(value) : std::nullopt;
}

// The cost of `run` per delivery beside `other`'s (if it ran); `cpuTarget`: at most
// other's CPU per delivery.
void AddCostRows(std::vector<Row>& rows, const std::string& scenario, const std::string& host,
                 const FanOutRun& run, const std::string& against, const FanOutRun* other,
                 bool cpuTarget) {
  if (!run.cost.ok) return;
  const bool known = other != nullptr && other->cost.ok;
  const std::string versus = known ? against : "";
  const bool judged = cpuTarget && known;
  rows.push_back({scenario, "CPU per 1000 deliveries", "ms", host, run.cost.cpuMsPer1000, versus,
                  If(known, known ? other->cost.cpuMsPer1000 : 0), cpuTarget ? "<= " + against : "",
                  judged ? std::optional<bool>(run.cost.cpuMsPer1000 <= other->cost.cpuMsPer1000)
                         : std::nullopt});
  if (run.cost.syscallsPerDelivery) {
    const bool counted = known && other->cost.syscallsPerDelivery.has_value();
    rows.push_back({scenario, "system calls per delivery", "", host, *run.cost.syscallsPerDelivery,
                    counted ? against : "",
                    If(counted, counted ? *other->cost.syscallsPerDelivery : 0), "", std::nullopt});
  }
  rows.push_back({scenario, "wake-ups per line", "", host, run.cost.wakeUpsPerLine, versus,
                  If(known, known ? other->cost.wakeUpsPerLine : 0), "", std::nullopt});
}

// The latency figures of `run` beside `other`'s, with the targets (as ratios of other's,
// 0: none) of the median and the p99.
void AddLatencyRows(std::vector<Row>& rows, const std::string& scenario, const std::string& host,
                    const FanOutRun& run, const std::string& against, const FanOutRun* other,
                    double medianTarget, double p99Target) {
  const bool known = other != nullptr && other->ok;
  const std::string versus = known ? against : "";
  auto target = [&](double ratio) {
    if (ratio <= 0) return std::string();
    char text[40];
    std::snprintf(text, sizeof text, "<= %.2fx %s", ratio, against.c_str());
    return std::string(text);
  };
  auto met = [&](double ratio, double value, double otherValue) {
    return ratio > 0 && known ? std::optional<bool>(value <= ratio * otherValue) : std::nullopt;
  };
  const BenchMeasures::Summary none;
  const BenchMeasures::Summary& theirs = known ? other->latency : none;
  rows.push_back({scenario, "latency median", "ms", host, run.latency.median, versus,
                  If(known, theirs.median), target(medianTarget),
                  met(medianTarget, run.latency.median, theirs.median)});
  rows.push_back({scenario, "latency p99", "ms", host, run.latency.p99, versus,
                  If(known, theirs.p99), target(p99Target),
                  met(p99Target, run.latency.p99, theirs.p99)});
  rows.push_back({scenario, "latency max", "ms", host, run.latency.max, versus,
                  If(known, theirs.max), "", std::nullopt});
  rows.push_back({scenario, "lines lost", "", host, double(run.lost), versus,
                  If(known, known ? double(other->lost) : 0), "0", run.lost == 0});
}

void AddStillnessRows(std::vector<Row>& rows, const std::string& scenario, const std::string& host,
                      const FanOutRun& run, const std::string& against, const FanOutRun* other,
                      const std::string& p99Target, std::optional<bool> p99Met,
                      const std::string& maxTarget, std::optional<bool> maxMet) {
  const bool known = other != nullptr && other->ok;
  rows.push_back({scenario, "1 ms timer lateness p99", "ms", host, run.stillness.p99Ms,
                  known ? against : "", If(known, known ? other->stillness.p99Ms : 0), p99Target,
                  p99Met});
  rows.push_back({scenario, "1 ms timer lateness max", "ms", host, run.stillness.maxMs,
                  known ? against : "", If(known, known ? other->stillness.maxMs : 0), maxTarget,
                  maxMet});
}

struct FanOutRuns {
  FanOutRun ours, floor, window, program, ngircd;
};

// The rows of one size: the headless host against the floor; the window and kelvane-host
// against ngircd (and kelvane-host against the floor too); ngircd and the floor alone where
// their partners did not run.
void AddFanOutRows(std::vector<Row>& rows, int n, const FanOutRuns& runs) {
  const std::string scenario = "fan-out N=" + std::to_string(n);
  const std::string still = "stillness N=" + std::to_string(n);
  const FanOutRun* floor = runs.floor.ok ? &runs.floor : nullptr;
  const FanOutRun* ngircd = runs.ngircd.ok ? &runs.ngircd : nullptr;
  // Their own cost; their delays where nothing was compared with them.
  if (runs.floor.ok && !runs.ours.ok && !runs.program.ok)
    AddLatencyRows(rows, scenario, "floor", runs.floor, "", nullptr, 0, 0);
  if (runs.floor.ok) AddCostRows(rows, scenario, "floor", runs.floor, "", nullptr, false);
  if (runs.ngircd.ok && !runs.window.ok && !runs.program.ok)
    AddLatencyRows(rows, scenario, "ngircd", runs.ngircd, "", nullptr, 0, 0);
  if (runs.ngircd.ok) AddCostRows(rows, scenario, "ngircd", runs.ngircd, "", nullptr, false);
  if (runs.ours.ok) {
    AddLatencyRows(rows, scenario, "headless", runs.ours, "floor", floor, 0, 0);
    AddCostRows(rows, scenario, "headless", runs.ours, "floor", floor, false);
    const bool gated = n == 100;
    const FanOutRun& s = runs.ours;
    AddStillnessRows(rows, still, "headless", s, "floor", floor, "", std::nullopt,
                     gated ? "< 10 ms" : "",
                     gated ? std::optional<bool>(s.stillness.maxMs < 10) : std::nullopt);
  }
  for (const auto& [who, run] : {std::pair<const char*, const FanOutRun*>{"window", &runs.window},
                                 {"kelvane-host", &runs.program}}) {
    if (!run->ok) continue;
    AddLatencyRows(rows, scenario, who, *run, "ngircd", ngircd, 0.90, 1.00);
    rows.push_back({scenario, "merged reads", "", who, double(run->merged), "", std::nullopt, "0",
                    run->merged == 0});
    AddCostRows(rows, scenario, who, *run, "ngircd", ngircd, true);
  }
  if (runs.program.ok && floor != nullptr) {
    // The same relay as the floor's plus all that the program adds to it.
    rows.push_back({scenario, "latency median", "ms", "kelvane-host", runs.program.latency.median,
                    "floor", floor->latency.median, "<= 1.05x floor",
                    runs.program.latency.median <= 1.05 * floor->latency.median});
  }
  if (runs.window.ok) {
    const bool gated = n == kStillnessMembers;
    const FanOutRun& w = runs.window;
    AddStillnessRows(rows, still, "window", w, "headless", runs.ours.ok ? &runs.ours : nullptr,
                     gated ? "<= 2 ms" : "",
                     gated ? std::optional<bool>(w.stillness.p99Ms <= 2) : std::nullopt, "",
                     std::nullopt);
    rows.push_back({scenario, "modal boxes shown", "", "window", double(w.boxes), "", std::nullopt,
                    "", std::nullopt});
  }
}

// The resident memory of the headless host and the floor at the largest fan-out.
void AddFanOutMemoryRows(std::vector<Row>& rows, const FanOutRun& ours, const FanOutRun& floor) {
  const int n = ours.members;
  const std::string scenario = "memory N=" + std::to_string(n);
  const double growthOurs = double(ours.rssFullKiB - ours.rssIdleKiB) / double(n);
  const double growthFloor = double(floor.rssFullKiB - floor.rssIdleKiB) / double(n);
  rows.push_back({scenario, "RSS, 0 members", "MiB", "headless", ours.rssIdleKiB / 1024.0, "floor",
                  floor.rssIdleKiB / 1024.0, "", std::nullopt});
  rows.push_back({scenario, "RSS, " + std::to_string(n) + " members", "MiB", "headless",
                  ours.rssFullKiB / 1024.0, "floor", floor.rssFullKiB / 1024.0, "", std::nullopt});
  rows.push_back({scenario, "growth per member", "KiB", "headless", growthOurs, "floor",
                  growthFloor, "<= 32 KiB", growthOurs <= 32});
  // What stays allocated, apart from what the allocator keeps after the roster peak.
  rows.push_back({scenario, "heap in use per member", "KiB", "headless",
                  double(ours.heapFull - ours.heapIdle) / 1024.0 / double(n), "floor",
                  double(floor.heapFull - floor.heapIdle) / 1024.0 / double(n), "", std::nullopt});
}

// ---- the scenarios ------------------------------------------------------------------

void CheckFanOut(Report& report, const std::string& kind, const FanOutRun& run, int n) {
  const std::string who = BenchHosts::Display(kind);
  report.Check(run.ok, "fan-out to " + std::to_string(n) + " ran on " + who);
  report.Check(run.lost == 0, "fan-out: " + who + " lost nothing");
  if (kind != "floor" && kind != "ngircd")
    report.Check(run.merged == 0, "fan-out: no merged reads on " + who);
}

void FanOutScenario(const Options& options, Report& report) {
  if (!Wanted(options, "fanout")) return;
  const bool count = SyscallCount::Unavailable().empty();
  if (!count) report.notes.push_back("system calls not counted: " + SyscallCount::Unavailable());
  FanOutRuns last;
  for (int n : options.fanOut) {
    std::fprintf(stderr, "fan-out to %d members...\n", n);
    FanOutRuns runs;
    auto run = [&](const char* kind, FanOutRun& into) {
      if (Runs(options, kind))
        into = BenchFanOut::RunOn(kind, n, options.lines, kFanOutGapMs, count);
    };
    run("ours", runs.ours);
    run("floor", runs.floor);
    run("window", runs.window);
    run("kelvane-host", runs.program);
    if (report.ngircdUsable) {
      run("ngircd", runs.ngircd);
      if (Runs(options, "ngircd") && !runs.ngircd.started) report.NgircdFailed(runs.ngircd.problem);
    }
    for (const auto& [kind, r] : {std::pair<const char*, const FanOutRun*>{"ours", &runs.ours},
                                  {"floor", &runs.floor},
                                  {"window", &runs.window},
                                  {"kelvane-host", &runs.program},
                                  {"ngircd", &runs.ngircd}}) {
      if (Runs(options, kind) && (std::string(kind) != "ngircd" || r->started))
        CheckFanOut(report, kind, *r, n);
    }
    AddFanOutRows(report.rows, n, runs);
    last = runs;
  }
  if (last.ours.ok && last.floor.ok) AddFanOutMemoryRows(report.rows, last.ours, last.floor);
}

// The headless host with a fan-out's sends in one io_uring submission against the same
// with one send() each, at every size.
void BatchingScenario(const Options& options, Report& report) {
  if (!Wanted(options, "batching") || !Runs(options, "ours")) return;
  if (!TSendBatch::Available()) {
    report.notes.push_back("io_uring against epoll skipped: this system refuses io_uring");
    return;
  }
  const bool count = SyscallCount::Unavailable().empty();
  for (int n : options.batching) {
    std::fprintf(stderr, "io_uring and epoll, %d members...\n", n);
    const FanOutRun uring =
        BenchFanOut::RunOn("ours-uring", n, options.batchingLines, kFanOutGapMs, count);
    const FanOutRun epoll =
        BenchFanOut::RunOn("ours-epoll", n, options.batchingLines, kFanOutGapMs, count);
    CheckFanOut(report, "ours-uring", uring, n);
    CheckFanOut(report, "ours-epoll", epoll, n);
    const std::string scenario = "io_uring N=" + std::to_string(n);
    const std::string a = BenchHosts::Display("ours-uring"), b = BenchHosts::Display("ours-epoll");
    if (uring.ok) {
      AddLatencyRows(report.rows, scenario, a, uring, b, epoll.ok ? &epoll : nullptr, 0, 0);
      AddCostRows(report.rows, scenario, a, uring, b, epoll.ok ? &epoll : nullptr, false);
    }
  }
}

void SustainedScenario(const Options& options, Report& report) {
  if (!Wanted(options, "sustained") || !Runs(options, "ours") || !Runs(options, "floor")) return;
  std::fprintf(stderr, "sustained...\n");
  const auto ours =
      BenchScenarios::RunSustained("ours", options.sustainedMembers, options.sustainedSenders,
                                   options.sustainedPeriodMs, options.sustainedRounds);
  const auto floor =
      BenchScenarios::RunSustained("floor", options.sustainedMembers, options.sustainedSenders,
                                   options.sustainedPeriodMs, options.sustainedRounds);
  report.Check(ours.ok && floor.ok, "sustained ran");
  report.Check(ours.lost == 0 && floor.lost == 0, "sustained lost nothing");
  report.Check(ours.merged == 0, "sustained: no merged reads on our host");
  const std::string scenario = "sustained " + std::to_string(options.sustainedMembers) + "/" +
                               std::to_string(options.sustainedSenders);
  report.rows.push_back({scenario, "lines lost", "", "headless", double(ours.lost), "floor",
                         double(floor.lost), "0", ours.lost == 0});
  report.rows.push_back({scenario, "merged reads", "", "headless", double(ours.merged), "floor",
                         double(floor.merged), "0", ours.merged == 0});
  report.rows.push_back({scenario, "latency p99", "ms", "headless", ours.latency.p99, "floor",
                         floor.latency.p99, "", std::nullopt});
}

void StormScenario(const Options& options, Report& report) {
  if (!Wanted(options, "storm") || !Runs(options, "ours") || !Runs(options, "floor")) return;
  std::fprintf(stderr, "arrival storm...\n");
  const auto ours = BenchScenarios::RunStorm("ours", options.storm);
  const auto floor = BenchScenarios::RunStorm("floor", options.storm);
  report.Check(ours.ok && floor.ok, "storm: every roster complete");
  report.Check(ours.merged == 0, "storm: no merged reads on our host");
  const std::string scenario = "storm " + std::to_string(options.storm);
  const bool inTime = ours.ok && ours.seconds < 1.2 * ours.leastSeconds;
  report.rows.push_back({scenario, "all rosters complete", "s", "headless", ours.seconds, "floor",
                         floor.seconds, "< 1.2x least", inTime});
  report.rows.push_back({scenario, "least the spacing allows", "s", "headless", ours.leastSeconds,
                         "", std::nullopt, "", std::nullopt});
  report.rows.push_back({scenario, "time / least", "", "headless", ours.seconds / ours.leastSeconds,
                         "", std::nullopt, "< 1.2", inTime});
  report.rows.push_back({scenario, "merged reads", "", "headless", double(ours.merged), "floor",
                         double(floor.merged), "0", ours.merged == 0});
}

void AddMemoryRows(std::vector<Row>& rows, const std::string& scenario, const char* who,
                   const BenchScenarios::Memory& run, const BenchScenarios::Memory& ngircd) {
  const bool irc = ngircd.ok;
  const std::string against = irc ? "ngircd" : "";
  // The target holds for the window and kelvane-host, the room's host on a small machine.
  const bool gated = std::string(who) != "headless";
  const double growth = run.GrowthKiBPerMember(), theirs = ngircd.GrowthKiBPerMember();
  rows.push_back({scenario, "RSS, 0 members", "MiB", who, run.rssIdleKiB / 1024.0, against,
                  If(irc, ngircd.rssIdleKiB / 1024.0), "", std::nullopt});
  rows.push_back({scenario, "RSS, " + std::to_string(run.members) + " members", "MiB", who,
                  run.rssFullKiB / 1024.0, against, If(irc, ngircd.rssFullKiB / 1024.0), "",
                  std::nullopt});
  rows.push_back({scenario, "RSS growth per member", "KiB", who, growth, against, If(irc, theirs),
                  gated ? "<= 0.5x ngircd" : "",
                  gated && irc ? std::optional<bool>(growth <= 0.5 * theirs) : std::nullopt});
  // What stays allocated, apart from what the allocator keeps after the roster peak
  // (ngircd and kelvane-host have no control channel to ask).
  if (std::string(who) == "kelvane-host") return;
  rows.push_back({scenario, "heap in use per member", "KiB", who,
                  double(run.heapFull - run.heapIdle) / 1024.0 / double(run.members), "",
                  std::nullopt, "", std::nullopt});
}

void MemoryScenario(const Options& options, Report& report) {
  if (!Wanted(options, "memory")) return;
  std::fprintf(stderr, "memory with %d members...\n", options.memory);
  const std::string scenario = "memory N=" + std::to_string(options.memory);
  BenchScenarios::Memory window, ours, program, ngircd;
  if (Runs(options, "window")) window = BenchScenarios::RunMemory("window", options.memory);
  if (Runs(options, "ours")) ours = BenchScenarios::RunMemory("ours", options.memory);
  if (Runs(options, "kelvane-host"))
    program = BenchScenarios::RunMemory("kelvane-host", options.memory);
  if (report.ngircdUsable && Runs(options, "ngircd")) {
    ngircd = BenchScenarios::RunMemory("ngircd", options.memory);
    if (!ngircd.started) report.NgircdFailed(ngircd.problem);
  }
  if (Runs(options, "window"))
    report.Check(window.ok, "memory: every roster complete on the window");
  if (Runs(options, "ours"))
    report.Check(ours.ok, "memory: every roster complete on the headless host");
  if (Runs(options, "kelvane-host"))
    report.Check(program.ok, "memory: every roster complete on kelvane-host");
  if (ngircd.started) report.Check(ngircd.ok, "memory: every roster complete on ngircd");
  if (!window.ok && !ours.ok && !program.ok && ngircd.ok) {
    report.rows.push_back({scenario, "RSS growth per member", "KiB", "ngircd",
                           ngircd.GrowthKiBPerMember(), "", std::nullopt, "", std::nullopt});
  }
  for (const auto& [who, run] :
       {std::pair<const char*, const BenchScenarios::Memory*>{"window", &window},
        {"headless", &ours},
        {"kelvane-host", &program}}) {
    if (run->ok) AddMemoryRows(report.rows, scenario, who, *run, ngircd);
  }
  if (window.ok) {
    report.rows.push_back({scenario, "modal boxes shown", "", "window", double(window.boxes), "",
                           std::nullopt, "", std::nullopt});
  }
}

// The IRC link's delays (kelvane-host's side) beside ngircd alone (one IRC client to
// another): the member's line to the channel, and the other way the same line of an IRC
// client at the member.
void AddLinkRows(std::vector<Row>& rows, const BenchLink::Run& link) {
  const std::string scenario = "IRC link " + std::to_string(link.lines) + " lines";
  using BenchMeasures::Summarize;
  const auto toChannel = Summarize(link.toChannelMs), direct = Summarize(link.directMs),
             toRoom = Summarize(link.toRoomMs);
  for (const auto& [way, summary] :
       {std::pair<const char*, const BenchMeasures::Summary*>{"member to IRC", &toChannel},
        {"IRC to member", &toRoom}}) {
    const std::string figure = std::string(way) + ", delay ";
    rows.push_back({scenario, figure + "median", "ms", "kelvane-host", summary->median, "ngircd",
                    direct.median, "", std::nullopt});
    rows.push_back({scenario, figure + "p99", "ms", "kelvane-host", summary->p99, "ngircd",
                    direct.p99, "", std::nullopt});
    rows.push_back({scenario, figure + "max", "ms", "kelvane-host", summary->max, "ngircd",
                    direct.max, "", std::nullopt});
  }
  rows.push_back({scenario, "member to IRC, lines lost", "", "kelvane-host",
                  double(link.lostToChannel), "ngircd", double(link.lostDirect), "0",
                  link.lostToChannel == 0});
  rows.push_back({scenario, "IRC to member, lines lost", "", "kelvane-host",
                  double(link.lostToRoom), "ngircd", double(link.lostDirect), "0",
                  link.lostToRoom == 0});
  rows.push_back({scenario, "IRC to member, merged reads", "", "kelvane-host",
                  double(link.mergedAtMember), "", std::nullopt, "0", link.mergedAtMember == 0});
}

void LinkScenario(const Options& options, Report& report) {
  if (!Wanted(options, "link") || !Runs(options, "kelvane-host") || !Runs(options, "ngircd"))
    return;
  if (!report.ngircdUsable) {
    report.notes.push_back("IRC link skipped: it needs ngircd");
    return;
  }
  std::fprintf(stderr, "the IRC link with %d lines each way...\n", options.link);
  const BenchLink::Run link = BenchLink::RunLink(options.link, kLinkGap, kLinkPenalties);
  if (!link.problem.empty()) std::fprintf(stderr, "  IRC link: %s\n", link.problem.c_str());
  report.Check(link.ok, "the IRC link ran");
  report.Check(link.lostToChannel == 0 && link.lostDirect == 0 && link.lostToRoom == 0,
               "the IRC link lost nothing");
  report.Check(link.mergedAtMember == 0, "the IRC link: no merged reads at the member");
  if (link.ok) AddLinkRows(report.rows, link);
}

void LogScenario(const Options& options, Report& report) {
  if (!Wanted(options, "log")) return;
  std::fprintf(stderr, "the log with %ld lines...\n", options.log);
  const BenchScenarios::LogCost log = BenchScenarios::RunLog(options.log);
  report.Check(log.ok, "the log was filled");
  if (!log.ok) return;
  const std::string scenario = "log " + std::to_string(options.log) + " lines";
  const double perLine = double(log.rssAfterKiB - log.rssBeforeKiB) * 1024.0 / double(options.log);
  const double heapPerLine = double(log.heapAfter - log.heapBefore) / double(options.log);
  const double usPerLine = log.seconds * 1e6 / double(options.log);
  report.rows.push_back({scenario, "RSS growth per line", "bytes", "log", perLine, "", std::nullopt,
                         "<= 300 B (0.3 KB)", perLine <= 300});
  report.rows.push_back({scenario, "heap growth per line", "bytes", "log", heapPerLine, "",
                         std::nullopt, "", std::nullopt});
  report.rows.push_back(
      {scenario, "time per line", "us", "log", usPerLine, "", std::nullopt, "", std::nullopt});
}

void StartupScenario(const Options& options, Report& report) {
  std::fprintf(stderr, "start-up...\n");
#ifdef KELVANE_SANITIZED
  // The probe would be preloaded ahead of the sanitizer's runtime, which refuses that.
  const BenchScenarios::Startup startup{{}, "not run in a sanitizer build"};
  const bool expected = false;
#else
  const BenchScenarios::Startup startup = Wanted(options, "startup")
                                              ? BenchScenarios::RunStartup(options.startupRuns)
                                              : BenchScenarios::Startup{{}, "not run"};
  const bool expected = options.only.empty();
#endif
  if (expected) report.Check(startup.problem.empty(), "start-up measured");
  if (!startup.problem.empty()) {
    std::fprintf(stderr, "start-up not measured: %s\n", startup.problem.c_str());
    report.notes.push_back("start-up not measured: " + startup.problem);
    return;
  }
  const BenchMeasures::Summary s = BenchMeasures::Summarize(startup.ms);
  report.rows.push_back({"start-up",
                         "to main window shown, median of " + std::to_string(options.startupRuns),
                         "ms", "program", s.median, "", std::nullopt, "< 500 ms", s.median < 500});
}

// ---- the command line ---------------------------------------------------------------

void Usage() {
  std::fprintf(
      stderr,
      "usage: relay_bench [--smoke] [--json FILE] [--only "
      "fanout|batching|sustained|storm|memory|link|log|startup]\n"
      "                   [--hosts headless,floor,window,kelvane-host,ngircd] [--fanout N] "
      "[--batching N]\n"
      "                   [--storm N] [--memory N] [--link LINES] [--log LINES]\n");
}

// Empty parts are dropped: "headless,,floor" gives "ours" and "floor". Names are not checked here,
// and one that fits no host simply matches nothing in main.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (!part.empty()) items.push_back(part == "headless" ? "ours" : part);
  }
  return items;
}

// The sizes of a full run, or of the smoke run (every scenario at tiny sizes).
void SetSizes(Options& options) {
  options.fanOut = options.smoke ? std::vector<int>{3} : std::vector<int>{10, 100, 500};
  options.batching = options.smoke ? std::vector<int>{3} : std::vector<int>{10, 100, 500, 1000};
  if (!options.smoke) return;
  options.lines = options.batchingLines = 3;
  options.sustainedMembers = 3;
  options.sustainedSenders = 2;
  options.sustainedPeriodMs = 400;
  options.sustainedRounds = 2;
  options.storm = options.memory = options.link = 3;
  options.log = 1000;
  options.startupRuns = 1;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) options.smoke |= std::strcmp(argv[i], "--smoke") == 0;
  SetSizes(options);
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool valued = i + 1 < argc;
    auto number = [&] { return std::atoi(argv[++i]); };
    if (flag == "--smoke") continue;
    if (flag == "--fanout" && valued) {
      options.fanOut = {number()};
    } else if (flag == "--batching" && valued) {
      options.batching = {number()};
    } else if (flag == "--storm" && valued) {
      options.storm = number();
    } else if (flag == "--memory" && valued) {
      options.memory = number();
    } else if (flag == "--log" && valued) {
      options.log = std::atol(argv[++i]);
    } else if (flag == "--link" && valued) {
      options.link = number();
    } else if (flag == "--only" && valued) {
      options.only = argv[++i];
    } else if (flag == "--hosts" && valued) {
      options.hosts = SplitList(argv[++i]);
    } else if (flag == "--json" && valued) {
      options.json = argv[++i];
    } else {
      return false;
    }
  }
  if (!options.smoke && options.json.empty()) options.json = "bench-results.json";
  return true;
}

// Each member holds a socket of its own, so a run with 1000 members can pass a common soft limit
// of 1024 once the other descriptors are added. The soft limit is raised to the hard one, which
// needs no privilege, and child processes inherit it.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A host process: `relay_bench --serve KIND PORT CONTROL_FD`.
int Serve(const char* kind, char** argv) {
  const auto port = std::uint16_t(std::atoi(argv[0]));
  const int control = std::atoi(argv[1]);
  const std::string host = kind;
  if (host == "ours") return BenchHost::RunOurs(port, control, TSocketOptions{});
  if (host == "ours-uring" || host == "ours-epoll") {
    TSocketOptions options;
    options.batchedFanOutFrom = host == "ours-uring" ? 1 : 0;
    return BenchHost::RunOurs(port, control, options);
  }
  if (host == "window") return BenchHost::RunWindow(port, control);
  if (host == "log") return BenchLog::RunLog(control);
  return BenchHost::RunFloor(port, control);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2], argv + 3);
  Options options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  RaiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);
  if (!PlansWithinAllowances(options)) return 1;

  Report report;
  // ngircd is a column of its own: without it the rest still runs.
  report.ngircdUsable = Runs(options, "ngircd");
  if (report.ngircdUsable && NgircdHost::Executable().empty()) {
    report.notes.push_back(
        "ngircd column skipped: ngircd is not installed (bash scripts/install-deps.sh bench)");
    report.ngircdUsable = false;
  }
  FanOutScenario(options, report);
  BatchingScenario(options, report);
  SustainedScenario(options, report);
  StormScenario(options, report);
  MemoryScenario(options, report);
  LinkScenario(options, report);
  LogScenario(options, report);
  StartupScenario(options, report);

  std::printf("cores: %u\n\n", std::thread::hardware_concurrency());
  PrintTable(report.rows, report.notes);
  if (!options.json.empty()) WriteJson(options.json, report.rows, report.notes);
  return report.healthy ? 0 : 1;
}
