// The relay benchmark: the program's host side (headless, in its real window and as
// kelvane-host) against a bare relay and against ngircd, on the same scenarios in the same
// run; kelvane-host's IRC link against ngircd alone; and the log control's cost per line.
// Usage: see Usage() below.
// --smoke runs every scenario once at tiny sizes, checks what must always hold (nothing
// lost, no merged reads, complete rosters) and exits non-zero when it does not.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "HostProcess.h"
#include "Hosts.h"
#include "LinkScenario.h"
#include "LogProcess.h"
#include "NgircdHost.h"
#include "RateLimit.h"
#include "Report.h"
#include "SocketOptions.h"
#include "Swarm.h"

#ifndef KELVANE_EXE
// Fallback so that the file compiles when the build passes no path. RunStartup looks at the length
// of this path and of the probe's before it starts anything.
#define KELVANE_EXE ""
#endif
#ifndef STARTUP_PROBE
#define STARTUP_PROBE ""
#endif

namespace {

using BenchHosts::Host;
using BenchHosts::Stillness;

// Used twice: Setup stretches its roster deadline by it, and RunStorm derives the least possible
// time for a storm from it. It has to follow the program's real spacing, or both go wrong
// together.
constexpr double kSpacingMs = 100.0;  // the program's least time between two messages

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
constexpr std::chrono::milliseconds kLinkGap{500};
constexpr bool kLinkPenalties = true;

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

double Ms(std::int64_t ns) {
  return double(ns) / 1e6;
}

// All three figures stay 0 when there was nothing to summarize, so a 0 in a row can also mean that
// no sample was complete.
struct Summary {
  double median = 0, p99 = 0, max = 0;
};

// Takes the values by copy because it sorts them; callers keep their own order. Each figure is a
// measured value, picked by nearest rank, and not an interpolation between two.
Summary Summarize(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {
    // Rounds the rank up. Of 150 values p99 gives 148.5 + 0.999999, so rank 149, the second
    // largest; the median gives 75.999999, so rank 75, the lower of the two middle ones. Adding a
    // full 1 would push a whole product such as 75 one rank too far.
    size_t r = size_t(q * double(values.size()) + 0.999999);
    // Ranks count from 1 and the vector from 0. The clamp keeps the rank within the vector
    // whatever the rounding gives; of 10 values p99 is rank 10, the same as the maximum.
    return values[std::clamp<size_t>(r, 1, values.size()) - 1];
  };
  s.median = rank(0.5);
  s.p99 = rank(0.99);
  s.max = values.back();
  return s;
}

// The argument counts nanoseconds on the steady clock, as the times from Swarm::NowNs are used
// here. A moment already past returns at once, so a sender that fell behind catches up with its
// plan and does not shift the rest of it.
void SleepUntilNs(std::int64_t ns) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

int ReaderThreads() {
  // A quarter of the cores, leaving the rest to the host under test: 8 cores give 2 threads, 16 or
  // more give 4. hardware_concurrency may return 0 when it does not know, and the lower bound then
  // still gives one reader.
  return std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4);
}

// Brings a swarm to the state that the fan-out, sustained and memory scenarios start from: all
// connected, all names known everywhere, the line quiet. On false the reason is already printed,
// and the caller skips its measurement but still stops the host.
bool Setup(Swarm& swarm, const char* what) {
  std::string error;
  if (!swarm.ConnectInTurn(error)) {
    std::fprintf(stderr, "%s: %s\n", what, error.c_str());
    return false;
  }
  // Each member receives every name once, paced: about members × spacing.
  const std::int64_t allowance =
      std::int64_t(double(swarm.Size()) * kSpacingMs * 1.5e6) + 10'000'000'000LL;
  // The deadline is one and a half times the paced roster time plus 10 s. For 100 members that is
  // 100 × 100 ms × 1.5 = 15 s, and 25 s with the fixed part.
  if (!swarm.WaitRosters(Swarm::NowNs() + allowance)) {
    std::fprintf(stderr, "%s: rosters incomplete\n", what);
    return false;
  }
  // The last roster message holds back the next one for a spacing; let it pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

// ---- scenarios --------------------------------------------------------------------

// How the table names a host kind.
std::string Display(const std::string& kind) {
  // The inverse of the renaming in SplitList: code and the --serve argument say "ours", while the
  // table, the messages and the --hosts option say "headless".
  return kind == "ours" ? "headless" : kind;
}

// Only ngircd speaks IRC to its members. kelvane-host is measured through our own wire even though
// it can link to an IRC channel.
Swarm::Wire WireOf(const Host& host) {
  return host.kind == "ngircd" ? Swarm::Wire::Irc : Swarm::Wire::Ours;
}

// Starts a host for a scenario, saying where it runs (for a profiler to attach).
bool StartFor(const std::string& kind, Host& host, std::string& problem) {
  // On failure the problem is both printed and left in `problem` for the caller, which returns
  // without calling Stop.
  if (!BenchHosts::Start(kind, host, problem)) {
    std::fprintf(stderr, "  %s: %s\n", Display(kind).c_str(), problem.c_str());
    return false;
  }
  // The log process is not connected to by members, so only its pid is of use.
  if (kind == "log") {
    std::fprintf(stderr, "  log: pid %d\n", int(host.pid));
  } else {
    const std::string who = kind == "kelvane-host" ? kind : Display(kind) + " host";
    std::fprintf(stderr, "  %s: pid %d, port %u\n", who.c_str(), int(host.pid),
                 unsigned(host.port));
  }
  return true;
}

// Result of one fan-out run. A default-constructed one stands for a host that was not run: main
// tests `ok` before it makes comparison rows from the figures. `started` without `ok` means that
// the host came up but the members never got complete rosters.
struct FanOut {
  int members = 0;
  // One sample per line: the time from the send until the last member had it.
  Summary latency;
  // Counts pairs of line and member, not lines: one line that misses three members adds 3.
  long lost = 0;
  long long merged = 0;
  Stillness stillness;
  long rssIdleKiB = 0, rssFullKiB = 0;
  long long heapIdle = 0, heapFull = 0;  // bytes the allocator has handed out
  // Stays -1 when the host never started, because the question is then never asked.
  int boxes = -1;                        // the window's modal boxes
  bool started = false;                  // the host started
  bool ok = false;                       // and every roster was complete
  std::string problem;
};

// Measures one host from empty to full and then under load. The order matters: idle memory before
// the first member connects, full memory once the rosters are complete but before any line is
// sent, then the timed lines from member 0, and the box count while the members are still
// connected.
FanOut RunFanOut(const std::string& kind, int members, int lines, int gapMs) {
  FanOut result;
  result.members = members;
  Host host;
  // Leaves `started` false, by which main tells a ngircd that could not run (a note) from one that
  // ran badly (a failed check).
  if (!StartFor(kind, host, result.problem)) return result;
  result.started = true;
  // Lets the fresh process finish its start-up work, which would otherwise be counted as growth
  // caused by members.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssIdleKiB = BenchHosts::RssKiB(host);
  result.heapIdle = BenchHosts::HeapInUse(host);
  {
    // The swarm lives in a block of its own, so its connections are gone before the host is told
    // to stop. The capacity `lines` fits because the ids run from 0 to lines - 1.
    Swarm swarm(host.port, members, lines, ReaderThreads(), WireOf(host));
    if (Setup(swarm, "fan-out")) {
      result.rssFullKiB = BenchHosts::RssKiB(host);
      result.heapFull = BenchHosts::HeapInUse(host);
      // Reads that merged while the rosters went round are dropped here; `merged` then speaks of
      // the chat lines alone.
      swarm.ResetCounters();
      // The host's timer is watched from here to StillOff, so the burst of connecting and the
      // roster traffic do not count as lateness.
      BenchHosts::StillOn(host);
      std::fprintf(stderr, "  the lines begin\n");
      std::vector<std::int64_t> sent(static_cast<size_t>(lines));
      // A lead of 50 ms, so that the first line too is sent on its planned moment and not already
      // late.
      const std::int64_t start = Swarm::NowNs() + 50'000'000;
      for (int i = 0; i < lines; ++i) {
        SleepUntilNs(start + std::int64_t(i) * gapMs * 1'000'000);
        sent[size_t(i)] = swarm.SendLine(0, i);
      }
      // One deadline for all lines together, 5 s after the last send. The answers of WaitLine are
      // not needed, since the loop below finds each missing arrival itself; without the wait,
      // lines still under way would count as lost.
      const std::int64_t deadline = Swarm::NowNs() + 5'000'000'000LL;
      for (int i = 0; i < lines; ++i) swarm.WaitLine(i, 0, deadline);
      result.stillness = BenchHosts::StillOff(host);
      std::fprintf(stderr, "  the lines have ended\n");
      std::vector<double> latencies;
      for (int i = 0; i < lines; ++i) {
        // Finds the slowest receiver of line i. If one of nine receivers took 4 ms and the others
        // 1 ms, the line's sample is 4 ms.
        std::int64_t last = 0;
        bool complete = true;
        // Starts at 1 because member 0 is the sender and is not counted as a receiver.
        for (int k = 1; k < members; ++k) {
          const std::int64_t at = swarm.Arrival(k, i);
          if (at == 0) {
            ++result.lost;
            complete = false;
          }
          last = std::max(last, at);
        }
        // A line that missed a member has no last arrival, so it gives no latency sample; it shows
        // in `lost` instead. Latency figures therefore have to be read together with the loss
        // count.
        if (complete) latencies.push_back(Ms(last - sent[size_t(i)]));
      }
      result.latency = Summarize(latencies);
      result.merged = swarm.MergedReads();
      result.ok = true;
    }
    // Before the members go: their leaving all at once is no part of the scenario.
    result.boxes = BenchHosts::BoxCount(host);
  }
  // Also reached when Setup failed, so a host that started does not outlive its scenario.
  BenchHosts::Stop(host);
  return result;
}

// Result of a sustained run. Its latency has one sample per line and receiver, unlike the
// fan-out's one per line, so the two medians are not comparable.
struct Sustained {
  long lost = 0;
  long long merged = 0;
  Summary latency;
  bool ok = false;
};

// Several members send in turn, each once per period, for the given number of rounds. The whole
// timetable is built first and then played back, so that the work between two sends is only the
// sleep and the send.
Sustained RunSustained(const std::string& kind, int members, int senders, int periodMs,
                       int rounds) {
  Sustained result;
  Host host;
  std::string problem;
  if (!StartFor(kind, host, problem)) return result;
  // Ids are unique over the run: round r, sender j has id r × senders + j, which stays below this
  // count and so within the swarm's capacity.
  const int lines = senders * rounds;
  {
    Swarm swarm(host.port, members, lines, ReaderThreads(), WireOf(host));
    if (Setup(swarm, "sustained")) {
      // Drops the merged reads of the roster phase, as in RunFanOut.
      swarm.ResetCounters();
      // The senders take turns evenly, so each member receives one line every
      // period / senders.
      struct Send {
        std::int64_t at;
        int from, id;
      };
      std::vector<Send> plan;
      const std::int64_t start = Swarm::NowNs() + 50'000'000;
      for (int r = 0; r < rounds; ++r) {
        for (int j = 0; j < senders; ++j) {
          // With a period of 2000 ms and 10 senders the turns are 200 ms apart: sender 4 in round
          // 3 sends at 6000 + 800 = 6800 ms, with id 34. The last turn of a round comes before the
          // first of the next, so the plan is already in order of time and the loop below can walk
          // it as it is.
          plan.push_back({start + std::int64_t(r) * periodMs * 1'000'000 +
                              std::int64_t(j) * periodMs * 1'000'000 / senders,
                          j, r * senders + j});
        }
      }
      std::vector<std::int64_t> sent(static_cast<size_t>(lines));
      for (const Send& send : plan) {
        SleepUntilNs(send.at);
        sent[size_t(send.id)] = swarm.SendLine(send.from, send.id);
      }
      const std::int64_t deadline = Swarm::NowNs() + 5'000'000'000LL;
      // Leaves out the line's own sender, which does not count as a receiver here.
      for (const Send& send : plan) swarm.WaitLine(send.id, send.from, deadline);
      std::vector<double> latencies;
      for (const Send& send : plan) {
        for (int k = 0; k < members; ++k) {
          if (k == send.from) continue;
          const std::int64_t at = swarm.Arrival(k, send.id);
          if (at == 0) {
            ++result.lost;
          } else {
            // Each arrival counts for itself: 100 members and 100 lines give up to 9900 samples. A
            // lost one adds to `lost` and the other receivers of the same line still count.
            latencies.push_back(Ms(at - sent[size_t(send.id)]));
          }
        }
      }
      result.latency = Summarize(latencies);
      result.merged = swarm.MergedReads();
      result.ok = true;
    }
  }
  BenchHosts::Stop(host);
  return result;
}

// Result of an arrival storm. `seconds` stays 0 unless `ok` is set, so it must not be compared
// with a target without looking at `ok` first.
struct Storm {
  int members = 0;
  double seconds = 0;
  // One spacing for each other member's name: for 300 members 299 × 0.1 s = 29.9 s. The target in
  // main is 1.2 times this, 35.88 s.
  double leastSeconds = 0;
  long long merged = 0;
  long long messages = 0;
  bool ok = false;
};

// Connects everyone at once and times how long it takes until each member knows each name. It does
// not use Setup, which connects in turn and would hide the very thing measured.
Storm RunStorm(const std::string& kind, int members) {
  Storm result;
  result.members = members;
  // Every member receives every name once; one message per spacing at the most.
  result.leastSeconds = double(members - 1) * kSpacingMs / 1000.0;
  Host host;
  std::string problem;
  if (!StartFor(kind, host, problem)) return result;
  {
    // No chat line is sent here, so a capacity of one line is enough.
    Swarm swarm(host.port, members, 1, ReaderThreads(), WireOf(host));
    std::string error;
    // Taken before connecting, so the result includes the time to set up the connections. The
    // deadline of 120 s counts from the same moment.
    const std::int64_t start = Swarm::NowNs();
    if (!swarm.ConnectAllAtOnce(error)) {
      std::fprintf(stderr, "storm: %s\n", error.c_str());
    } else if (!swarm.WaitRosters(start + 120'000'000'000LL)) {
      // The deadline passed: gather what helps to tell a slow host from one that dropped members.
      // `fewest` begins at the full count and can only go down, so it ends as the shortest roster
      // seen.
      int incomplete = 0, fewest = members;
      for (int k = 0; k < members; ++k) {
        if (swarm.RosterDoneNs(k) == 0) ++incomplete;
        fewest = std::min(fewest, swarm.NamesKnown(k));
      }
      std::fprintf(stderr,
                   "storm: after 120 s %d members lack names (the fewest known: %d), %d "
                   "connections ended\n",
                   incomplete, fewest, swarm.Closed());
    } else {
      // The storm is over when the slowest member is complete, so the latest of the moments
      // counts.
      std::int64_t last = 0;
      for (int k = 0; k < members; ++k) last = std::max(last, swarm.RosterDoneNs(k));
      result.seconds = double(last - start) / 1e9;
      // A short wait so that reads just after the last roster was completed are still in the
      // counters. They were not reset after connecting, because the arrival itself is what is
      // judged here.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      result.merged = swarm.MergedReads();
      result.messages = swarm.Messages();
      result.ok = true;
    }
  }
  BenchHosts::Stop(host);
  return result;
}

// The host's memory with `members` announced, the members arriving one after another,
// each waiting for its answer; measured once every roster is complete.
struct Memory {
  int members = 0;
  long rssIdleKiB = 0, rssFullKiB = 0;
  long long heapIdle = 0, heapFull = 0;
  // As in FanOut, -1 until the host has been asked.
  int boxes = -1;
  bool started = false, ok = false;
  std::string problem;

  // Resident growth from empty to full, spread over the members: from 40960 to 61440 KiB with 1000
  // members is 20.48 KiB each. The lower bound of 1 keeps a default-constructed Memory from
  // dividing by zero.
  double GrowthKiBPerMember() const {
    return double(rssFullKiB - rssIdleKiB) / double(std::max(members, 1));
  }
};

// The first half of RunFanOut without lines: idle figures, rosters, full figures. Both readings
// come from the same process, so what the program needs with no members drops out of the
// difference.
Memory RunMemory(const std::string& kind, int members) {
  Memory result;
  result.members = members;
  Host host;
  if (!StartFor(kind, host, result.problem)) return result;
  result.started = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssIdleKiB = BenchHosts::RssKiB(host);
  result.heapIdle = BenchHosts::HeapInUse(host);
  {
    Swarm swarm(host.port, members, 1, ReaderThreads(), WireOf(host));
    if (Setup(swarm, "memory")) {
      // Read while the swarm is alive; once it is destroyed its connections are closed and the
      // host no longer carries the members.
      result.rssFullKiB = BenchHosts::RssKiB(host);
      result.heapFull = BenchHosts::HeapInUse(host);
      result.ok = true;
    }
    result.boxes = BenchHosts::BoxCount(host);
  }
  BenchHosts::Stop(host);
  return result;
}

// The log control alone: what `lines` appended lines cost in resident memory, heap and
// time.
struct LogCost {
  // Result of filling the log control. The figures after the fill are set only together with `ok`.
  long lines = 0;
  long rssBeforeKiB = 0, rssAfterKiB = 0;
  long long heapBefore = 0, heapAfter = 0;
  double seconds = 0;
  bool ok = false;
};

// Needs no swarm: the log process is told over its control channel to append the lines, and
// answers with the time that it took itself, so the round trip of the question is not in the
// figure.
LogCost RunLog(long lines) {
  LogCost result;
  result.lines = lines;
  Host host;
  std::string problem;
  if (!StartFor("log", host, problem)) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssBeforeKiB = BenchHosts::RssKiB(host);
  result.heapBefore = BenchHosts::HeapInUse(host);
  long long ns = 0;
  if (auto answer = BenchHosts::Ask(host, "fill " + std::to_string(lines), 600000)) {
    // An answer without a number after "filled" counts as a failure. The memory is read only after
    // the answer, when the lines are in the log, and before Stop ends the process.
    if (std::sscanf(answer->c_str(), "filled %lld", &ns) == 1) {
      result.rssAfterKiB = BenchHosts::RssKiB(host);
      result.heapAfter = BenchHosts::HeapInUse(host);
      result.seconds = double(ns) / 1e9;
      result.ok = true;
    }
  }
  BenchHosts::Stop(host);
  return result;
}

// From starting the program to the end of the first paint of its main window, as the
// preloaded probe reports it.
struct Startup {
  // One entry per finished run. `problem` is what decides: main uses the times only when it is
  // empty, so a failure in a late run discards the earlier ones too.
  std::vector<double> ms;
  std::string problem;
};

// Runs the program anew each time and kills it after its first report. Marked as possibly unused
// because a build with KELVANE_SANITIZED leaves out the only call.
[[maybe_unused]] Startup RunStartup(int runs) {
  Startup result;
  if (std::strlen(KELVANE_EXE) == 0 || std::strlen(STARTUP_PROBE) == 0) {
    result.problem = "not built";
    return result;
  }
  for (int run = 0; run < runs; ++run) {
    int pipeFds[2];
    if (::pipe(pipeFds) < 0) {
      result.problem = "pipe failed";
      return result;
    }
    // The environment is copied without the two variables that are set below, so that the child
    // has each just once and not a second value from the caller's shell. It is also prepared
    // before the fork, which leaves the child only a few system calls to make before the exec.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
        env.push_back(*e);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string("LD_PRELOAD=") + STARTUP_PROBE);
    // The probe is told the number of the pipe's write end. The pipe is made without
    // close-on-exec, so the descriptor stays open under the same number in the started program.
    env.push_back("KELVANE_STARTUP_PROBE_FD=" + std::to_string(pipeFds[1]));
    std::vector<char*> envp;
    // The pointers lead into the strings of `env`, which must not be changed or extended from here
    // until the exec.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {KELVANE_EXE, nullptr};
    // Taken before the fork, so that creating the process and loading it are part of the start-up
    // time.
    const std::int64_t start = Swarm::NowNs();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      // Keeps the program's own output out of the table that the benchmark prints on its standard
      // output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execve(KELVANE_EXE, const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its copy of the write end, so read returns 0 when the program ends
    // without a report, and the loop stops without waiting out the timeout.
    std::string text;
    pollfd p{pipeFds[0], POLLIN, 0};
    // The report may come in pieces, so they are joined until a newline is there. The limit of 10
    // s holds for each wait and starts anew with each piece.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buffer[64];
      ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Reached by a timeout, by an early end of the program and by a failed exec alike; the child
    // has been killed and reaped by then.
    if (text.find('\n') == std::string::npos) {
      result.problem = "the program showed no main window";
      return result;
    }
    // atoll stops at the newline. The difference is right only because the probe reports a moment
    // in nanoseconds on the same clock as NowNs, not a duration.
    result.ms.push_back(Ms(std::atoll(text.c_str()) - start));
  }
  return result;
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

// The fan-out figures of a host that ran without the host it is compared with.
void AddFanOutAlone(std::vector<Row>& rows, const std::string& scenario,
                    const std::string& stillScenario, const std::string& host, const FanOut& run,
                    bool stillness) {
  // The fields as filled here: scenario, figure, unit, host, its value, the host compared with,
  // that one's value, the target, and whether it was met. No value in the last place means that
  // the row is not judged.
  rows.push_back({scenario, "latency median", "ms", host, run.latency.median, "", std::nullopt, "",
                  std::nullopt});
  rows.push_back(
      {scenario, "latency p99", "ms", host, run.latency.p99, "", std::nullopt, "", std::nullopt});
  rows.push_back(
      {scenario, "latency max", "ms", host, run.latency.max, "", std::nullopt, "", std::nullopt});
  // The loss has a fixed target of 0, so it can be judged without a partner, unlike the latencies.
  rows.push_back(
      {scenario, "lines lost", "", host, double(run.lost), "", std::nullopt, "0", run.lost == 0});
  // False for ngircd, which has no control channel to report timer lateness; its zeros would read
  // as a perfect result.
  if (!stillness) return;
  rows.push_back({stillScenario, "1 ms timer lateness p99", "ms", host, run.stillness.p99Ms, "",
                  std::nullopt, "", std::nullopt});
  rows.push_back({stillScenario, "1 ms timer lateness max", "ms", host, run.stillness.maxMs, "",
                  std::nullopt, "", std::nullopt});
}

// The fan-out figures of the window or kelvane-host, against ngircd where it ran; the ratio
// targets are judged only then.
void AddAgainstNgircd(std::vector<Row>& rows, const std::string& scenario, const std::string& host,
                      const FanOut& run, const FanOut& ngircd) {
  // `vs` and `judged` both hang on this: without a complete ngircd run its figures are zeros, and
  // a ratio to zero would count as missed.
  const bool irc = ngircd.ok;
  const std::string against = irc ? "ngircd" : "";
  auto vs = [&](double value) { return irc ? std::optional<double>(value) : std::nullopt; };
  auto judged = [&](bool met) { return irc ? std::optional<bool>(met) : std::nullopt; };
  // With an ngircd median of 2 ms the host may take up to 2.2 ms, and with a p99 of 4 ms up to 5
  // ms. The target's text is in the row even when it could not be judged.
  rows.push_back({scenario, "latency median", "ms", host, run.latency.median, against,
                  vs(ngircd.latency.median), "<= 1.10x ngircd",
                  judged(run.latency.median <= 1.10 * ngircd.latency.median)});
  rows.push_back({scenario, "latency p99", "ms", host, run.latency.p99, against,
                  vs(ngircd.latency.p99), "<= 1.25x ngircd",
                  judged(run.latency.p99 <= 1.25 * ngircd.latency.p99)});
  rows.push_back({scenario, "latency max", "ms", host, run.latency.max, against,
                  vs(ngircd.latency.max), "", std::nullopt});
  // Judged with or without ngircd, because the target is not a ratio.
  rows.push_back({scenario, "lines lost", "", host, double(run.lost), against,
                  vs(double(ngircd.lost)), "0", run.lost == 0});
  // ngircd sends whole CR LF lines: merged reads are ours alone.
  rows.push_back({scenario, "merged reads", "", host, double(run.merged), "", std::nullopt, "0",
                  run.merged == 0});
}

// The IRC link's delays (kelvane-host's side) beside ngircd alone (one IRC client to
// another): the member's line to the channel, and the other way the same line of an IRC
// client at the member.
void AddLinkRows(std::vector<Row>& rows, const BenchLink::Run& link) {
  const std::string scenario = "IRC link " + std::to_string(link.lines) + " lines";
  // `direct` is the baseline for both directions: a line from one IRC client to another through
  // ngircd, without the link in between.
  const Summary toChannel = Summarize(link.toChannelMs), direct = Summarize(link.directMs),
                toRoom = Summarize(link.toRoomMs);
  // The first element spells out the pair's type, from which the list's type is deduced; the
  // braces after it rely on that. Pointers avoid copying the summaries.
  for (const auto& [way, summary] :
       {std::pair<const char*, const Summary*>{"member to IRC", &toChannel},
        {"IRC to member", &toRoom}}) {
    const std::string figure = std::string(way) + ", delay ";
    rows.push_back({scenario, figure + "median", "ms", "kelvane-host", summary->median, "ngircd",
                    direct.median, "", std::nullopt});
    rows.push_back({scenario, figure + "p99", "ms", "kelvane-host", summary->p99, "ngircd",
                    direct.p99, "", std::nullopt});
    rows.push_back({scenario, figure + "max", "ms", "kelvane-host", summary->max, "ngircd",
                    direct.max, "", std::nullopt});
  }
  // Only the link's own loss is judged. What ngircd lost by itself stands beside it, to show
  // whether a loss came from the link at all; main checks that one separately.
  rows.push_back({scenario, "member to IRC, lines lost", "", "kelvane-host",
                  double(link.lostToChannel), "ngircd", double(link.lostDirect), "0",
                  link.lostToChannel == 0});
  rows.push_back({scenario, "IRC to member, lines lost", "", "kelvane-host",
                  double(link.lostToRoom), "ngircd", double(link.lostDirect), "0",
                  link.lostToRoom == 0});
  rows.push_back({scenario, "IRC to member, merged reads", "", "kelvane-host",
                  double(link.mergedAtMember), "", std::nullopt, "0", link.mergedAtMember == 0});
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: relay_bench [--smoke] [--json FILE] [--only "
      "fanout|sustained|storm|memory|link|log|startup]\n"
      "                   [--hosts headless,floor,window,kelvane-host,ngircd] [--fanout N] "
      "[--storm N]\n"
      "                   [--memory N] [--link LINES] [--log LINES]\n");
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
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

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's own executable also serves as host process: "--serve", the kind, the port and
  // the descriptor of the control channel. This comes before the option parsing, which would
  // refuse these arguments, and returns the host's own exit status.
  if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
    const auto port = std::uint16_t(std::atoi(argv[3]));
    const int control = std::atoi(argv[4]);
    if (std::strcmp(argv[2], "ours") == 0) return BenchHost::RunOurs(port, control);
    if (std::strcmp(argv[2], "window") == 0) return BenchHost::RunWindow(port, control);
    if (std::strcmp(argv[2], "log") == 0) return BenchLog::RunLog(control);
    // The floor relay is what remains, so a new kind of host needs a test of its own above this
    // line.
    return BenchHost::RunFloor(port, control);
  }
  bool smoke = false;
  std::string jsonPath;
  int stormOverride = 0;
  int fanOutOverride = 0;
  int memoryOverride = 0;
  long logOverride = 0;
  int linkOverride = 0;
  std::string only;  // one scenario alone, for profiling
  std::vector<std::string> hosts = {"ours", "floor", "window", "kelvane-host", "ngircd"};
  // An option that takes a value counts only when another argument follows; as the last word it
  // falls through to the usage text and exit status 2. The numbers go through atoi or atol, and a
  // result of 0 or less leaves the default in force further down.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--fanout") == 0 && i + 1 < argc) {
      fanOutOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--storm") == 0 && i + 1 < argc) {
      stormOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--memory") == 0 && i + 1 < argc) {
      memoryOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      logOverride = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
      linkOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--hosts") == 0 && i + 1 < argc) {
      hosts = SplitList(argv[++i]);
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      jsonPath = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  // A smoke run writes a file only when --json names one, so it does not replace the results of a
  // full run.
  if (!smoke && jsonPath.empty()) jsonPath = "bench-results.json";
  RaiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);

  // Ascending, because the memory rows after the loop use the last size run. The sizes 100 and 500
  // carry targets of their own; with --fanout 250 only that size runs and those targets are not
  // judged.
  std::vector<int> fanOutSizes = smoke ? std::vector<int>{3} : std::vector<int>{10, 100, 500};
  if (fanOutOverride > 0) fanOutSizes = {fanOutOverride};
  const int lines = smoke ? 3 : 150;
  const int sustainedMembers = smoke ? 3 : 100;
  const int sustainedSenders = smoke ? 2 : 10;
  // Both settings give each member a line every 200 ms (400 / 2 and 2000 / 10), twice the
  // program's spacing, so paced lines need not pile up.
  const int sustainedPeriodMs = smoke ? 400 : 2000;
  const int sustainedRounds = smoke ? 2 : 10;
  int stormMembers = smoke ? 3 : 300;
  if (stormOverride > 0) stormMembers = stormOverride;
  int memoryMembers = smoke ? 3 : 1000;
  if (memoryOverride > 0) memoryMembers = memoryOverride;
  long logLines = smoke ? 1000 : 100000;
  if (logOverride > 0) logLines = logOverride;
  const int startupRuns = smoke ? 1 : 10;
  int linkLines = smoke ? 3 : 100;
  if (linkOverride > 0) linkLines = linkOverride;
  // The window's timer is judged during the fan-out to this many members.
  constexpr int kStillnessMembers = 500;

  // Each sender's plan, its lines right after its "Enter:" (the least favourable case).
  {
    // The plans are checked before any host starts, because a sender over the allowance would
    // spoil the figures only after minutes of running, and look like a fault of the host.
    std::vector<int> fanOutPlan, sustainedPlan, linkPlan;
    for (int i = 0; i < lines; ++i) fanOutPlan.push_back(i * kFanOutGapMs);
    for (int r = 0; r < sustainedRounds; ++r) sustainedPlan.push_back(r * sustainedPeriodMs);
    // The link's member: its first line, then its lines.
    for (int i = 0; i <= linkLines; ++i) linkPlan.push_back(i * int(kLinkGap.count()));
    if (!WithinReadAllowance(fanOutPlan) || !WithinReadAllowance(sustainedPlan) ||
        !WithinReadAllowance(linkPlan)) {
      std::fprintf(stderr,
                   "FAILED: a sender's plan is over the host's read allowance "
                   "(TSocketOptions::acceptedReads); its lines would merge\n");
      return 1;
    }
    // Refuses a run in which the link's queue would grow from line to line, since the delays would
    // then show the queue's length and not the link's speed.
    if (BenchLink::LineCost(linkLines) > kLinkGap) {
      std::fprintf(stderr,
                   "FAILED: the link's member sends faster than the link's pace (TIrcLimits): "
                   "a line costs %lld ms, the gap is %lld ms; its lines would queue\n",
                   (long long)BenchLink::LineCost(linkLines).count(), (long long)kLinkGap.count());
      return 1;
    }
  }

  std::vector<Row> rows;
  std::vector<std::string> notes;
  bool healthy = true;
  // Notes a failure and goes on, so that one bad scenario does not cost the results of the others.
  // Only these checks decide the exit status; a target missed in the table does not.
  auto check = [&](bool condition, const std::string& what) {
    if (!condition) {
      std::fprintf(stderr, "FAILED: %s\n", what.c_str());
      healthy = false;
    }
  };
  auto wanted = [&](const char* scenario) { return only.empty() || only == scenario; };
  auto runs = [&](const char* kind) { return Contains(hosts, kind); };

  // ngircd is a column of its own: without it the rest still runs.
  bool ngircdUsable = runs("ngircd");
  // A missing ngircd is a note and not a failure. `ngircdUsable` is what the scenarios ask from
  // here on, while `runs` still tells what was requested.
  if (ngircdUsable && NgircdHost::Executable().empty()) {
    notes.push_back(
        "ngircd column skipped: ngircd is not installed (bash scripts/install-deps.sh "
        "bench)");
    ngircdUsable = false;
  }
  // After one failed start the later sizes and scenarios do not try again, so the note appears
  // once.
  auto ngircdFailed = [&](const std::string& problem) {
    notes.push_back("ngircd column skipped from here on: " + problem);
    ngircdUsable = false;
  };

  FanOut lastOurs, lastFloor;
  // An unwanted scenario loops over an empty list, which leaves lastOurs and lastFloor at their
  // defaults and so skips the memory rows as well.
  for (int n : wanted("fanout") ? fanOutSizes : std::vector<int>{}) {
    std::fprintf(stderr, "fan-out to %d members...\n", n);
    const std::string scenario = "fan-out N=" + std::to_string(n);
    const std::string stillScenario = "stillness N=" + std::to_string(n);
    // Hosts that are not asked for keep a default result, whose `ok` is false; the row code below
    // relies on that. The runs follow one another, so no two hosts compete for the machine.
    FanOut ours, floor, window, program, ngircd;
    if (runs("ours")) ours = RunFanOut("ours", n, lines, kFanOutGapMs);
    if (runs("floor")) floor = RunFanOut("floor", n, lines, kFanOutGapMs);
    if (runs("window")) window = RunFanOut("window", n, lines, kFanOutGapMs);
    if (runs("kelvane-host")) program = RunFanOut("kelvane-host", n, lines, kFanOutGapMs);
    if (ngircdUsable) {
      ngircd = RunFanOut("ngircd", n, lines, kFanOutGapMs);
      if (!ngircd.started) ngircdFailed(ngircd.problem);
    }
    for (const auto& [kind, run] : {std::pair<const char*, const FanOut*>{"ours", &ours},
                                    {"floor", &floor},
                                    {"window", &window},
                                    {"kelvane-host", &program},
                                    {"ngircd", &ngircd}}) {
      // A host that was not asked for has nothing to check. ngircd is passed over when it did not
      // start, which is already noted, but once started it has to complete its rosters and lose
      // nothing like the others.
      if (!runs(kind) || (std::string(kind) == "ngircd" && !run->started)) continue;
      const std::string who = Display(kind);
      check(run->ok, "fan-out to " + std::to_string(n) + " ran on " + who);
      check(run->lost == 0, "fan-out: " + who + " lost nothing");
      if (std::string(kind) != "floor" && std::string(kind) != "ngircd")
        check(run->merged == 0, "fan-out: no merged reads on " + who);
    }

    // A host that ran without its partner (--hosts) gets its figures alone.
    if (ours.ok != floor.ok) {
      // Just one of the pair is complete here, so it is the one shown. When both are, the block
      // further down makes the paired rows instead.
      AddFanOutAlone(rows, scenario, stillScenario, ours.ok ? "headless" : "floor",
                     ours.ok ? ours : floor, true);
    }
    // Otherwise ngircd's figures already stand in the comparison column of the window or of
    // kelvane-host.
    if (!window.ok && !program.ok && ngircd.ok) {
      AddFanOutAlone(rows, scenario, stillScenario, "ngircd", ngircd, false);
    }
    if (ours.ok && floor.ok) {
      // The headless host has its targets at 100 members only; other sizes give the same rows
      // without a verdict.
      const bool gated = n == 100;
      rows.push_back({scenario, "latency median", "ms", "headless", ours.latency.median, "floor",
                      floor.latency.median, "", std::nullopt});
      // Both bounds have to hold: with a floor p99 of 3 ms the limit is 6 ms, with one of 8 ms it
      // is 10 ms and not 16.
      rows.push_back({scenario, "latency p99", "ms", "headless", ours.latency.p99, "floor",
                      floor.latency.p99, gated ? "< 2x floor and < 10 ms" : "",
                      gated ? std::optional<bool>(ours.latency.p99 < 2 * floor.latency.p99 &&
                                                  ours.latency.p99 < 10)
                            : std::nullopt});
      rows.push_back({scenario, "latency max", "ms", "headless", ours.latency.max, "floor",
                      floor.latency.max, "", std::nullopt});
      rows.push_back({scenario, "lines lost", "", "headless", double(ours.lost), "floor",
                      double(floor.lost), "0", ours.lost == 0});
      rows.push_back({stillScenario, "1 ms timer lateness p99", "ms", "headless",
                      ours.stillness.p99Ms, "floor", floor.stillness.p99Ms, "", std::nullopt});
      rows.push_back({stillScenario, "1 ms timer lateness max", "ms", "headless",
                      ours.stillness.maxMs, "floor", floor.stillness.maxMs, gated ? "< 10 ms" : "",
                      gated ? std::optional<bool>(ours.stillness.maxMs < 10) : std::nullopt});
    }
    if (window.ok) {
      AddAgainstNgircd(rows, scenario, "window", window, ngircd);
      const bool gated = n == kStillnessMembers;
      // Leaves the comparison empty when the headless host did not complete, instead of showing
      // its default 0.
      auto headless = [&](double value) {
        return ours.ok ? std::optional<double>(value) : std::nullopt;
      };
      rows.push_back({stillScenario, "1 ms timer lateness p99", "ms", "window",
                      window.stillness.p99Ms, ours.ok ? "headless" : "",
                      headless(ours.stillness.p99Ms), gated ? "<= 2 ms" : "",
                      gated ? std::optional<bool>(window.stillness.p99Ms <= 2) : std::nullopt});
      rows.push_back({stillScenario, "1 ms timer lateness max", "ms", "window",
                      window.stillness.maxMs, ours.ok ? "headless" : "",
                      headless(ours.stillness.maxMs), "", std::nullopt});
      // Shown without a target, since what counts as too many boxes is left to the reader.
      rows.push_back({scenario, "modal boxes shown", "", "window", double(window.boxes), "",
                      std::nullopt, "", std::nullopt});
    }
    if (program.ok) {
      // The same targets as the window's: the same chat code without the window. It has
      // no control channel, so no timer lateness (as ngircd).
      AddAgainstNgircd(rows, scenario, "kelvane-host", program, ngircd);
    }
    lastOurs = ours;
    lastFloor = floor;
  }

  if (wanted("fanout") && lastOurs.ok && lastFloor.ok) {
    const int n = lastOurs.members;
    const std::string scenario = "memory N=" + std::to_string(n);
    // The cast makes the division keep its fraction. Growth from 20000 to 32000 KiB with 500
    // members is 24 KiB each, within the target of 32.
    const double growthOurs = double(lastOurs.rssFullKiB - lastOurs.rssIdleKiB) / double(n);
    const double growthFloor = double(lastFloor.rssFullKiB - lastFloor.rssIdleKiB) / double(n);
    rows.push_back({scenario, "RSS, 0 members", "MiB", "headless", lastOurs.rssIdleKiB / 1024.0,
                    "floor", lastFloor.rssIdleKiB / 1024.0, "", std::nullopt});
    rows.push_back({scenario, "RSS, " + std::to_string(n) + " members", "MiB", "headless",
                    lastOurs.rssFullKiB / 1024.0, "floor", lastFloor.rssFullKiB / 1024.0, "",
                    std::nullopt});
    rows.push_back({scenario, "growth per member", "KiB", "headless", growthOurs, "floor",
                    growthFloor, "<= 32 KiB", growthOurs <= 32});
    // What stays allocated, apart from what the allocator keeps after the roster peak.
    rows.push_back({scenario, "heap in use per member", "KiB", "headless",
                    double(lastOurs.heapFull - lastOurs.heapIdle) / 1024.0 / double(n), "floor",
                    double(lastFloor.heapFull - lastFloor.heapIdle) / 1024.0 / double(n), "",
                    std::nullopt});
  }

  // Compares the two directly, so it is left out unless --hosts names both.
  if (wanted("sustained") && runs("ours") && runs("floor")) {
    std::fprintf(stderr, "sustained...\n");
    const Sustained ours = RunSustained("ours", sustainedMembers, sustainedSenders,
                                        sustainedPeriodMs, sustainedRounds);
    const Sustained floor = RunSustained("floor", sustainedMembers, sustainedSenders,
                                         sustainedPeriodMs, sustainedRounds);
    check(ours.ok && floor.ok, "sustained ran");
    check(ours.lost == 0 && floor.lost == 0, "sustained lost nothing");
    // The floor's merged reads are not checked, but they stand beside ours in the row below.
    check(ours.merged == 0, "sustained: no merged reads on our host");
    const std::string scenario =
        "sustained " + std::to_string(sustainedMembers) + "/" + std::to_string(sustainedSenders);
    rows.push_back({scenario, "lines lost", "", "headless", double(ours.lost), "floor",
                    double(floor.lost), "0", ours.lost == 0});
    rows.push_back({scenario, "merged reads", "", "headless", double(ours.merged), "floor",
                    double(floor.merged), "0", ours.merged == 0});
    rows.push_back({scenario, "latency p99", "ms", "headless", ours.latency.p99, "floor",
                    floor.latency.p99, "", std::nullopt});
  }

  if (wanted("storm") && runs("ours") && runs("floor")) {
    std::fprintf(stderr, "arrival storm...\n");
    const Storm ours = RunStorm("ours", stormMembers);
    const Storm floor = RunStorm("floor", stormMembers);
    check(ours.ok && floor.ok, "storm: every roster complete");
    check(ours.merged == 0, "storm: no merged reads on our host");
    const std::string scenario = "storm " + std::to_string(stormMembers);
    // `ok` has to come first: a storm that did not finish has 0 seconds and would otherwise pass
    // as the fastest of all.
    const bool inTime = ours.ok && ours.seconds < 1.2 * ours.leastSeconds;
    rows.push_back({scenario, "all rosters complete", "s", "headless", ours.seconds, "floor",
                    floor.seconds, "< 1.2x least", inTime});
    rows.push_back({scenario, "least the spacing allows", "s", "headless", ours.leastSeconds, "",
                    std::nullopt, "", std::nullopt});
    rows.push_back({scenario, "time / least", "", "headless", ours.seconds / ours.leastSeconds, "",
                    std::nullopt, "< 1.2", inTime});
    rows.push_back({scenario, "merged reads", "", "headless", double(ours.merged), "floor",
                    double(floor.merged), "0", ours.merged == 0});
  }

  if (wanted("memory")) {
    std::fprintf(stderr, "memory with %d members...\n", memoryMembers);
    const std::string scenario = "memory N=" + std::to_string(memoryMembers);
    Memory window, ours, program, ngircd;
    if (runs("window")) window = RunMemory("window", memoryMembers);
    if (runs("ours")) ours = RunMemory("ours", memoryMembers);
    if (runs("kelvane-host")) program = RunMemory("kelvane-host", memoryMembers);
    if (ngircdUsable) {
      ngircd = RunMemory("ngircd", memoryMembers);
      if (!ngircd.started) ngircdFailed(ngircd.problem);
    }
    // These hosts have to succeed when requested, a failed start included. ngircd is held to it
    // only if it started.
    if (runs("window")) check(window.ok, "memory: every roster complete on the window");
    if (runs("ours")) check(ours.ok, "memory: every roster complete on the headless host");
    if (runs("kelvane-host")) check(program.ok, "memory: every roster complete on kelvane-host");
    if (ngircd.started) check(ngircd.ok, "memory: every roster complete on ngircd");
    const bool irc = ngircd.ok;
    auto vs = [&](double value) { return irc ? std::optional<double>(value) : std::nullopt; };
    // With no other host complete there is no row for ngircd to stand beside, so it gets one of
    // its own.
    if (!window.ok && !ours.ok && !program.ok && ngircd.ok) {
      rows.push_back({scenario, "RSS growth per member", "KiB", "ngircd",
                      ngircd.GrowthKiBPerMember(), "", std::nullopt, "", std::nullopt});
    }
    for (const auto& [who, run] : {std::pair<const char*, const Memory*>{"window", &window},
                                   {"headless", &ours},
                                   {"kelvane-host", &program}}) {
      if (!run->ok) continue;
      // The window's target holds for kelvane-host too, the room's host on a small machine.
      const bool gated = std::string(who) != "headless";
      rows.push_back({scenario, "RSS, 0 members", "MiB", who, run->rssIdleKiB / 1024.0,
                      irc ? "ngircd" : "", vs(ngircd.rssIdleKiB / 1024.0), "", std::nullopt});
      rows.push_back({scenario, "RSS, " + std::to_string(memoryMembers) + " members", "MiB", who,
                      run->rssFullKiB / 1024.0, irc ? "ngircd" : "", vs(ngircd.rssFullKiB / 1024.0),
                      "", std::nullopt});
      // Judged only with a complete ngircd run: at 12 KiB per member for ngircd the host may use
      // up to 24. The headless host shows its growth without a target here; its own limit is
      // judged after the fan-out.
      rows.push_back(
          {scenario, "RSS growth per member", "KiB", who, run->GrowthKiBPerMember(),
           irc ? "ngircd" : "", vs(ngircd.GrowthKiBPerMember()), gated ? "<= 2x ngircd" : "",
           gated && irc
               ? std::optional<bool>(run->GrowthKiBPerMember() <= 2 * ngircd.GrowthKiBPerMember())
               : std::nullopt});
      // What stays allocated, apart from what the allocator keeps after the roster peak
      // (ngircd and kelvane-host have no control channel to ask).
      if (std::string(who) == "kelvane-host") continue;
      rows.push_back({scenario, "heap in use per member", "KiB", who,
                      double(run->heapFull - run->heapIdle) / 1024.0 / double(memoryMembers), "",
                      std::nullopt, "", std::nullopt});
    }
    if (window.ok) {
      rows.push_back({scenario, "modal boxes shown", "", "window", double(window.boxes), "",
                      std::nullopt, "", std::nullopt});
    }
  }

  // Both names have to be in --hosts, since the scenario runs kelvane-host linked to ngircd. If
  // ngircd was asked for but cannot be used, a note says so.
  if (wanted("link") && runs("kelvane-host") && runs("ngircd")) {
    if (!ngircdUsable) {
      notes.push_back("IRC link skipped: it needs ngircd");
    } else {
      std::fprintf(stderr, "the IRC link with %d lines each way...\n", linkLines);
      const BenchLink::Run link = BenchLink::RunLink(linkLines, kLinkGap, kLinkPenalties);
      if (!link.problem.empty()) std::fprintf(stderr, "  IRC link: %s\n", link.problem.c_str());
      // The checks run even when the link failed, but rows are added only for a complete run, so
      // the table shows no zeros as delays.
      check(link.ok, "the IRC link ran");
      check(link.lostToChannel == 0 && link.lostDirect == 0 && link.lostToRoom == 0,
            "the IRC link lost nothing");
      check(link.mergedAtMember == 0, "the IRC link: no merged reads at the member");
      if (link.ok) AddLinkRows(rows, link);
    }
  }

  if (wanted("log")) {
    std::fprintf(stderr, "the log with %ld lines...\n", logLines);
    const LogCost log = RunLog(logLines);
    check(log.ok, "the log was filled");
    if (log.ok) {
      const std::string scenario = "log " + std::to_string(logLines) + " lines";
      // KiB to bytes, then per line: growth of 20000 KiB over 100,000 lines is 204.8 bytes a line,
      // within the target of 300.
      const double perLine = double(log.rssAfterKiB - log.rssBeforeKiB) * 1024.0 / double(logLines);
      const double heapPerLine = double(log.heapAfter - log.heapBefore) / double(logLines);
      const double usPerLine = log.seconds * 1e6 / double(logLines);
      rows.push_back({scenario, "RSS growth per line", "bytes", "log", perLine, "", std::nullopt,
                      "<= 300 B (0.3 KB)", perLine <= 300});
      rows.push_back({scenario, "heap growth per line", "bytes", "log", heapPerLine, "",
                      std::nullopt, "", std::nullopt});
      rows.push_back(
          {scenario, "time per line", "us", "log", usPerLine, "", std::nullopt, "", std::nullopt});
    }
  }

  std::fprintf(stderr, "start-up...\n");
#ifdef KELVANE_SANITIZED
  // The probe would be preloaded ahead of the sanitizer's runtime, which refuses that.
  const Startup startup{{}, "not run in a sanitizer build"};
  // Keeps the missing measurement from counting as a failure; it still appears as a note.
  const bool startupExpected = false;
#else
  // Demanded only in a full run. With --only naming another scenario the text "not run" takes the
  // place of a result and ends up in the notes.
  const Startup startup = wanted("startup") ? RunStartup(startupRuns) : Startup{{}, "not run"};
  const bool startupExpected = only.empty();
#endif
  if (startupExpected) check(startup.problem.empty(), "start-up measured");
  if (startup.problem.empty()) {
    const Summary s = Summarize(startup.ms);
    // With ten runs the median is the fifth fastest, so a slow first start from a cold disk cache
    // does not move it much.
    rows.push_back({"start-up", "to main window shown, median of " + std::to_string(startupRuns),
                    "ms", "program", s.median, "", std::nullopt, "< 500 ms", s.median < 500});
  } else {
    std::fprintf(stderr, "start-up not measured: %s\n", startup.problem.c_str());
    notes.push_back("start-up not measured: " + startup.problem);
  }

  std::printf("cores: %u\n\n", std::thread::hardware_concurrency());
  PrintTable(rows, notes);
  if (!jsonPath.empty()) WriteJson(jsonPath, rows, notes);
  // 1 when a check failed, even though the table and the file have been written by then; 2 is kept
  // for wrong arguments.
  return healthy ? 0 : 1;
}
