/*
 * Runs the benchmark's scenarios against a host started for the purpose, or against the program
 * itself for the startup times. Where a swarm is used, it lives in an inner block, so its sockets
 * and threads are gone before the host is stopped. Failures are not thrown: they leave `ok` false
 * or fill `problem`, and the figures gathered up to then stay in the result. The startup runs
 * instead fork the program with a preloaded probe and read its time stamp from a pipe.
 */
#include "Scenarios.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Hosts.h"
#include "Swarm.h"
#include "SwarmSetup.h"

#ifndef KELVANE_EXE
#define KELVANE_EXE ""
#endif
#ifndef STARTUP_PROBE
#define STARTUP_PROBE ""
#endif

namespace BenchScenarios {

namespace {
using BenchHosts::Host;
using BenchMeasures::Ms;
using BenchMeasures::SleepUntilNs;
using BenchSetup::ReaderThreads;
using BenchSetup::WireOf;
constexpr double kSpacingMs = 100.0;  // the program's least time between two messages
}  // namespace

Sustained RunSustained(const std::string& kind, int members, int senders, int periodMs,
                       int rounds) {
  Sustained result;
  Host host;
  std::string problem;
  if (!BenchHosts::StartFor(kind, host, problem)) return result;
  // The ids below run from 0 to lines - 1, so this is also the capacity the swarm needs.
  const int lines = senders * rounds;
  {
    Swarm swarm(host.port, members, lines, ReaderThreads(), WireOf(host));
    if (BenchSetup::SetUpInTurn(swarm, "sustained")) {
      swarm.ResetCounters();
      // The senders take turns evenly, so each member receives one line every
      // period / senders.
      struct Send {
        std::int64_t at;
        int from, id;
      };
      std::vector<Send> plan;
      // The plan begins 50 ms ahead, so that building it does not make the first sends late.
      const std::int64_t start = Swarm::NowNs() + 50'000'000;
      for (int r = 0; r < rounds; ++r) {
        for (int j = 0; j < senders; ++j) {
          // With 10 senders and a period of 1000 ms, sender 3 in round 2 is due 2300 ms after the
          // start and sends id 23. Multiplying before dividing by `senders` keeps the rounding
          // below a nanosecond.
          plan.push_back({start + std::int64_t(r) * periodMs * 1'000'000 +
                              std::int64_t(j) * periodMs * 1'000'000 / senders,
                          j, r * senders + j});
        }
      }
      std::vector<std::int64_t> sent(static_cast<size_t>(lines));
      for (const Send& send : plan) {
        SleepUntilNs(send.at);
        // Latency counts from the actual send, not from the planned moment, so a late wake-up of
        // this thread is not charged to the host.
        sent[size_t(send.id)] = swarm.SendLine(send.from, send.id);
      }
      // One deadline serves all the waits together: missing lines cost five seconds in total, not
      // five each. The answers of WaitLine are not needed, since the loop below finds the gaps
      // itself.
      const std::int64_t deadline = Swarm::NowNs() + 5'000'000'000LL;
      for (const Send& send : plan) swarm.WaitLine(send.id, send.from, deadline);
      std::vector<double> latencies;
      for (const Send& send : plan) {
        for (int k = 0; k < members; ++k) {
          // The sender's own copy is left out of both the latencies and the losses.
          if (k == send.from) continue;
          const std::int64_t at = swarm.Arrival(k, send.id);
          if (at == 0) {
            ++result.lost;
          } else {
            latencies.push_back(Ms(at - sent[size_t(send.id)]));
          }
        }
      }
      result.latency = BenchMeasures::Summarize(latencies);
      result.merged = swarm.MergedReads();
      result.ok = true;
    }
  }
  BenchHosts::Stop(host);
  return result;
}

Storm RunStorm(const std::string& kind, int members) {
  Storm result;
  result.members = members;
  // Every member receives every name once; one message per spacing at the most.
  result.leastSeconds = double(members - 1) * kSpacingMs / 1000.0;
  Host host;
  std::string problem;
  if (!BenchHosts::StartFor(kind, host, problem)) return result;
  {
    Swarm swarm(host.port, members, 1, ReaderThreads(), WireOf(host));
    std::string error;
    // Taken before the first connect, so the time to connect is part of the result.
    const std::int64_t start = Swarm::NowNs();
    if (!swarm.ConnectAllAtOnce(error)) {
      std::fprintf(stderr, "storm: %s\n", error.c_str());
    } else if (!swarm.WaitRosters(start + 120'000'000'000LL)) {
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
      std::int64_t last = 0;
      // The storm is over when the slowest member has its last name, hence the maximum.
      for (int k = 0; k < members; ++k) last = std::max(last, swarm.RosterDoneNs(k));
      result.seconds = double(last - start) / 1e9;
      // Gives trailing messages time to be read before the counters are taken. `seconds` is
      // already fixed and does not include this pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      result.merged = swarm.MergedReads();
      result.messages = swarm.Messages();
      result.ok = true;
    }
  }
  BenchHosts::Stop(host);
  return result;
}

Memory RunMemory(const std::string& kind, int members) {
  Memory result;
  result.members = members;
  Host host;
  if (!BenchHosts::StartFor(kind, host, result.problem)) return result;
  // Separates a host that never started from one whose members could not be set up, where `ok`
  // alone stays false.
  result.started = true;
  // Lets the host settle, so the idle figures are not taken in the middle of its start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssIdleKiB = BenchHosts::RssKiB(host);
  result.heapIdle = BenchHosts::HeapInUse(host);
  {
    Swarm swarm(host.port, members, 1, ReaderThreads(), WireOf(host));
    if (BenchSetup::SetUpInTurn(swarm, "memory")) {
      result.rssFullKiB = BenchHosts::RssKiB(host);
      result.heapFull = BenchHosts::HeapInUse(host);
      result.ok = true;
    }
    // Asked after a failed setup too, and inside the block because the members must still be
    // connected.
    result.boxes = BenchHosts::BoxCount(host);
  }
  BenchHosts::Stop(host);
  return result;
}

LogCost RunLog(long lines) {
  LogCost result;
  result.lines = lines;
  Host host;
  std::string problem;
  if (!BenchHosts::StartFor("log", host, problem)) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssBeforeKiB = BenchHosts::RssKiB(host);
  result.heapBefore = BenchHosts::HeapInUse(host);
  long long ns = 0;
  if (auto answer = BenchHosts::Ask(host, "fill " + std::to_string(lines), 600000)) {
    // The duration is the one the host reports, in nanoseconds. An answer of another form leaves
    // `ok` false, with the figures from before the fill still set.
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

namespace {

// The program's environment for one start: offscreen, with the probe preloaded and told
// where to write.
std::vector<std::string> StartupEnvironment(int probeFd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited settings of these two variables are dropped, as the program would otherwise get
    // two entries of the same name. 16 and 11 are the prefix lengths with the equals sign, so a
    // variable whose name is merely longer is kept.
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
      env.push_back(*e);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back(std::string("LD_PRELOAD=") + STARTUP_PROBE);
  env.push_back("KELVANE_STARTUP_PROBE_FD=" + std::to_string(probeFd));
  return env;
}

// One start of the program: the ms until its main window was painted, or -1.
double StartOnce() {
  int pipeFds[2];
  if (::pipe(pipeFds) < 0) return -1;
  // Built before the fork: this process may have had other threads, and allocating in the child
  // could then hang on a lock. `envp` points into these strings, so `env` must stay unchanged
  // until the exec.
  std::vector<std::string> env = StartupEnvironment(pipeFds[1]);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {KELVANE_EXE, nullptr};
  const std::int64_t start = Swarm::NowNs();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    // The program's own output would otherwise mix with the benchmark's table.
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execve(KELVANE_EXE, const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // This process has closed its write end, so a program that exits without reporting ends the loop
  // through a read of 0 bytes. The 10 s limit holds for one wait, not for the whole loop.
  std::string text;
  pollfd p{pipeFds[0], POLLIN, 0};
  while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(pipeFds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Without the newline the number may be cut short, so it is not used.
  if (text.find('\n') == std::string::npos) return -1;
  // The difference makes sense only while the probe and NowNs read the same monotonic clock.
  return Ms(std::atoll(text.c_str()) - start);
}

}  // namespace

Startup RunStartup(int runs) {
  Startup result;
  if (std::strlen(KELVANE_EXE) == 0 || std::strlen(STARTUP_PROBE) == 0) {
    result.problem = "not built";
    return result;
  }
  for (int run = 0; run < runs; ++run) {
    const double ms = StartOnce();
    // The first failed start ends the series. The times already measured stay in `ms` beside the
    // problem.
    if (ms < 0) {
      result.problem = "the program showed no main window";
      return result;
    }
    result.ms.push_back(ms);
  }
  return result;
}

}  // namespace BenchScenarios
