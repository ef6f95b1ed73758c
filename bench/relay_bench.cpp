// The relay benchmark: the program's host side against a bare relay, on the same
// scenarios in the same run. Usage:
//   relay_bench [--smoke] [--json FILE]
// --smoke runs every scenario once with three members, checks what must always hold
// (nothing lost, no merged reads, complete rosters) and exits non-zero when it does not.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "Swarm.h"

#ifndef KELVANE_EXE
#define KELVANE_EXE ""
#endif
#ifndef STARTUP_PROBE
#define STARTUP_PROBE ""
#endif

namespace {

constexpr double kSpacingMs = 100.0;  // the program's least time between two messages

double Ms(std::int64_t ns) {
  return double(ns) / 1e6;
}

struct Summary {
  double median = 0, p99 = 0, max = 0;
};

Summary Summarize(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {
    size_t r = size_t(q * double(values.size()) + 0.999999);
    return values[std::clamp<size_t>(r, 1, values.size()) - 1];
  };
  s.median = rank(0.5);
  s.p99 = rank(0.99);
  s.max = values.back();
  return s;
}

// ---- the host process -------------------------------------------------------------

struct Host {
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
  std::string buffered;
};

std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::string> ReadLine(Host& host, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const size_t end = host.buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = host.buffered.substr(0, end);
      host.buffered.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{host.control, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(host.control, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    host.buffered.append(buffer, size_t(n));
  }
}

Host StartHost(const std::string& kind) {
  Host host;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return host;
  host.port = FreePort();
  const std::string port = std::to_string(host.port);
  const std::string fd = std::to_string(pair[1]);
  const char* argv[] = {"relay_bench", "--serve", kind.c_str(), port.c_str(), fd.c_str(), nullptr};
  host.pid = ::fork();
  if (host.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
    ::close(pair[0]);
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pair[1]);
  ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  host.control = pair[0];
  auto ready = ReadLine(host, 10000);
  if (!ready || *ready != "ready") {
    std::fprintf(stderr, "the %s host did not start\n", kind.c_str());
    std::exit(2);
  }
  return host;
}

void StopHost(Host& host) {
  int status = 0;
  if (host.pid > 0 && ::waitpid(host.pid, &status, WNOHANG) == host.pid) {
    std::fprintf(stderr, "the host had ended by itself (status %d)\n", status);
    host.pid = -1;
  }
  if (host.pid > 0) {
    ::kill(host.pid, SIGKILL);
    ::waitpid(host.pid, nullptr, 0);
  }
  if (host.control >= 0) ::close(host.control);
  host = Host{};
}

// Resident memory in KiB.
long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Stillness {
  long samples = 0;
  double p99Ms = 0, maxMs = 0;
};

long long HeapInUse(Host& host) {
  (void)!::write(host.control, "heap\n", 5);
  long long used = 0, kept = 0;
  if (auto line = ReadLine(host, 5000)) std::sscanf(line->c_str(), "heap %lld %lld", &used, &kept);
  return used;
}

void StillOn(Host& host) {
  (void)!::write(host.control, "still on\n", 9);
}

Stillness StillOff(Host& host) {
  (void)!::write(host.control, "still off\n", 10);
  Stillness s;
  if (auto line = ReadLine(host, 10000)) {
    long p99 = 0, max = 0;
    std::sscanf(line->c_str(), "still %ld %ld %ld", &s.samples, &p99, &max);
    s.p99Ms = double(p99) / 1000.0;
    s.maxMs = double(max) / 1000.0;
  }
  return s;
}

void SleepUntilNs(std::int64_t ns) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

int ReaderThreads() {
  return std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4);
}

bool Setup(Swarm& swarm, const char* what) {
  std::string error;
  if (!swarm.ConnectInTurn(error)) {
    std::fprintf(stderr, "%s: %s\n", what, error.c_str());
    return false;
  }
  // Each member receives every name once, paced: about members × spacing.
  const std::int64_t allowance =
      std::int64_t(double(swarm.Size()) * kSpacingMs * 1.5e6) + 10'000'000'000LL;
  if (!swarm.WaitRosters(Swarm::NowNs() + allowance)) {
    std::fprintf(stderr, "%s: rosters incomplete\n", what);
    return false;
  }
  // The last roster message holds back the next one for a spacing; let it pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

// ---- scenarios --------------------------------------------------------------------

struct FanOut {
  int members = 0;
  Summary latency;
  long lost = 0;
  long long merged = 0;
  Stillness stillness;
  long rssIdleKiB = 0, rssFullKiB = 0;
  long long heapIdle = 0, heapFull = 0;  // bytes the allocator has handed out
  bool ok = false;
};

FanOut RunFanOut(const std::string& kind, int members, int lines, int gapMs) {
  FanOut result;
  result.members = members;
  Host host = StartHost(kind);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssIdleKiB = RssKiB(host.pid);
  result.heapIdle = HeapInUse(host);
  {
    Swarm swarm(host.port, members, lines, ReaderThreads());
    if (Setup(swarm, "fan-out")) {
      result.rssFullKiB = RssKiB(host.pid);
      result.heapFull = HeapInUse(host);
      swarm.ResetCounters();
      StillOn(host);
      std::vector<std::int64_t> sent(static_cast<size_t>(lines));
      const std::int64_t start = Swarm::NowNs() + 50'000'000;
      for (int i = 0; i < lines; ++i) {
        SleepUntilNs(start + std::int64_t(i) * gapMs * 1'000'000);
        sent[size_t(i)] = swarm.SendLine(0, i);
      }
      const std::int64_t deadline = Swarm::NowNs() + 5'000'000'000LL;
      for (int i = 0; i < lines; ++i) swarm.WaitLine(i, 0, deadline);
      result.stillness = StillOff(host);
      std::vector<double> latencies;
      for (int i = 0; i < lines; ++i) {
        std::int64_t last = 0;
        bool complete = true;
        for (int k = 1; k < members; ++k) {
          const std::int64_t at = swarm.Arrival(k, i);
          if (at == 0) {
            ++result.lost;
            complete = false;
          }
          last = std::max(last, at);
        }
        if (complete) latencies.push_back(Ms(last - sent[size_t(i)]));
      }
      result.latency = Summarize(latencies);
      result.merged = swarm.MergedReads();
      result.ok = true;
    }
  }
  StopHost(host);
  return result;
}

struct Sustained {
  long lost = 0;
  long long merged = 0;
  Summary latency;
  bool ok = false;
};

Sustained RunSustained(const std::string& kind, int members, int senders, int periodMs,
                       int rounds) {
  Sustained result;
  Host host = StartHost(kind);
  const int lines = senders * rounds;
  {
    Swarm swarm(host.port, members, lines, ReaderThreads());
    if (Setup(swarm, "sustained")) {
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
      for (const Send& send : plan) swarm.WaitLine(send.id, send.from, deadline);
      std::vector<double> latencies;
      for (const Send& send : plan) {
        for (int k = 0; k < members; ++k) {
          if (k == send.from) continue;
          const std::int64_t at = swarm.Arrival(k, send.id);
          if (at == 0) {
            ++result.lost;
          } else {
            latencies.push_back(Ms(at - sent[size_t(send.id)]));
          }
        }
      }
      result.latency = Summarize(latencies);
      result.merged = swarm.MergedReads();
      result.ok = true;
    }
  }
  StopHost(host);
  return result;
}

struct Storm {
  int members = 0;
  double seconds = 0;
  double leastSeconds = 0;
  long long merged = 0;
  long long messages = 0;
  bool ok = false;
};

Storm RunStorm(const std::string& kind, int members) {
  Storm result;
  result.members = members;
  // Every member receives every name once; one message per spacing at the most.
  result.leastSeconds = double(members - 1) * kSpacingMs / 1000.0;
  Host host = StartHost(kind);
  {
    Swarm swarm(host.port, members, 1, ReaderThreads());
    std::string error;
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
      for (int k = 0; k < members; ++k) last = std::max(last, swarm.RosterDoneNs(k));
      result.seconds = double(last - start) / 1e9;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      result.merged = swarm.MergedReads();
      result.messages = swarm.Messages();
      result.ok = true;
    }
  }
  StopHost(host);
  return result;
}

// From starting the program to the end of the first paint of its main window, as the
// preloaded probe reports it.
struct Startup {
  std::vector<double> ms;
  std::string problem;
};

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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
        env.push_back(*e);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string("LD_PRELOAD=") + STARTUP_PROBE);
    env.push_back("KELVANE_STARTUP_PROBE_FD=" + std::to_string(pipeFds[1]));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {KELVANE_EXE, nullptr};
    const std::int64_t start = Swarm::NowNs();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execve(KELVANE_EXE, const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    pollfd p{pipeFds[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buffer[64];
      ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (text.find('\n') == std::string::npos) {
      result.problem = "the program showed no main window";
      return result;
    }
    result.ms.push_back(Ms(std::atoll(text.c_str()) - start));
  }
  return result;
}

// ---- the report -------------------------------------------------------------------

struct Row {
  std::string scenario, figure, unit;
  double ours = 0;
  std::optional<double> floor;
  std::string target;
  std::optional<bool> met;
};

std::string Format(double value) {
  char text[32];
  if (value != 0 && std::abs(value) < 0.1) {
    std::snprintf(text, sizeof text, "%.3f", value);
  } else if (std::abs(value) < 100) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf("| %-22s | %-30s | %10s | %10s | %11s | %-22s | %-4s |\n", "scenario", "figure",
              "ours", "floor", "ours/floor", "target", "met");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(),
              std::string(32, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(13, '-').c_str(),
              std::string(24, '-').c_str(), std::string(6, '-').c_str());
  for (const Row& row : rows) {
    const std::string figure = row.figure + (row.unit.empty() ? "" : " (" + row.unit + ")");
    std::string ratio = "-";
    if (row.floor && *row.floor > 0) ratio = Format(row.ours / *row.floor);
    std::printf("| %-22s | %-30s | %10s | %10s | %11s | %-22s | %-4s |\n", row.scenario.c_str(),
                figure.c_str(), Format(row.ours).c_str(),
                row.floor ? Format(*row.floor).c_str() : "-", ratio.c_str(), row.target.c_str(),
                row.met ? (*row.met ? "yes" : "NO") : "");
  }
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void WriteJson(const std::string& path, const std::vector<Row>& rows,
               const std::string& startupNote) {
  std::ofstream out(path);
  out << "{\n  \"cores\": " << std::thread::hardware_concurrency() << ",\n";
  out << "  \"startup_note\": " << JsonString(startupNote) << ",\n  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out << "    {\"scenario\": " << JsonString(row.scenario)
        << ", \"figure\": " << JsonString(row.figure) << ", \"unit\": " << JsonString(row.unit)
        << ", \"ours\": " << row.ours;
    if (row.floor) {
      out << ", \"floor\": " << *row.floor;
      if (*row.floor > 0) out << ", \"ratio\": " << row.ours / *row.floor;
    }
    out << ", \"target\": " << JsonString(row.target);
    if (row.met) out << ", \"met\": " << (*row.met ? "true" : "false");
    out << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
    const auto port = std::uint16_t(std::atoi(argv[3]));
    const int control = std::atoi(argv[4]);
    if (std::strcmp(argv[2], "ours") == 0) return BenchHost::RunOurs(port, control);
    return BenchHost::RunFloor(port, control);
  }
  bool smoke = false;
  std::string jsonPath;
  int stormOverride = 0;
  int fanOutOverride = 0;
  std::string only;  // one scenario alone, for profiling: fanout, sustained, storm, startup
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--fanout") == 0 && i + 1 < argc) {
      fanOutOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--storm") == 0 && i + 1 < argc) {
      stormOverride = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      jsonPath = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: relay_bench [--smoke] [--json FILE] [--only "
                   "fanout|sustained|storm|startup] [--fanout N] [--storm N]\n");
      return 2;
    }
  }
  if (!smoke && jsonPath.empty()) jsonPath = "bench-results.json";
  RaiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<int> fanOutSizes = smoke ? std::vector<int>{3} : std::vector<int>{10, 100, 500};
  if (fanOutOverride > 0) fanOutSizes = {fanOutOverride};
  const int lines = smoke ? 3 : 50;
  const int memoryMembers = fanOutSizes.back();
  const int sustainedMembers = smoke ? 3 : 100;
  const int sustainedSenders = smoke ? 2 : 10;
  const int sustainedPeriodMs = smoke ? 400 : 2000;
  const int sustainedRounds = smoke ? 2 : 10;
  int stormMembers = smoke ? 3 : 300;
  if (stormOverride > 0) stormMembers = stormOverride;
  const int startupRuns = smoke ? 1 : 10;

  std::vector<Row> rows;
  bool healthy = true;
  auto check = [&](bool condition, const char* what) {
    if (!condition) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      healthy = false;
    }
  };

  auto wanted = [&](const char* scenario) { return only.empty() || only == scenario; };
  FanOut memoryOurs, memoryFloor;
  for (int n : wanted("fanout") ? fanOutSizes : std::vector<int>{}) {
    std::fprintf(stderr, "fan-out to %d members...\n", n);
    const FanOut ours = RunFanOut("ours", n, lines, 200);
    const FanOut floor = RunFanOut("floor", n, lines, 200);
    check(ours.ok && floor.ok, "fan-out ran");
    check(ours.lost == 0 && floor.lost == 0, "fan-out lost nothing");
    check(ours.merged == 0, "fan-out: no merged reads on our host");
    const std::string scenario = "fan-out N=" + std::to_string(n);
    const bool gated = n == 100;
    rows.push_back({scenario, "latency median", "ms", ours.latency.median, floor.latency.median, "",
                    std::nullopt});
    rows.push_back({scenario, "latency p99", "ms", ours.latency.p99, floor.latency.p99,
                    gated ? "< 2x floor and < 10 ms" : "",
                    gated ? std::optional<bool>(ours.latency.p99 < 2 * floor.latency.p99 &&
                                                ours.latency.p99 < 10)
                          : std::nullopt});
    rows.push_back(
        {scenario, "latency max", "ms", ours.latency.max, floor.latency.max, "", std::nullopt});
    rows.push_back(
        {scenario, "lines lost", "", double(ours.lost), double(floor.lost), "0", ours.lost == 0});
    rows.push_back({"stillness N=" + std::to_string(n), "1 ms timer lateness p99", "ms",
                    ours.stillness.p99Ms, floor.stillness.p99Ms, "", std::nullopt});
    rows.push_back({"stillness N=" + std::to_string(n), "1 ms timer lateness max", "ms",
                    ours.stillness.maxMs, floor.stillness.maxMs, gated ? "< 10 ms" : "",
                    gated ? std::optional<bool>(ours.stillness.maxMs < 10) : std::nullopt});
    if (n == memoryMembers) {
      memoryOurs = ours;
      memoryFloor = floor;
    }
  }

  if (wanted("sustained")) {
    std::fprintf(stderr, "sustained...\n");
    const Sustained ours = RunSustained("ours", sustainedMembers, sustainedSenders,
                                        sustainedPeriodMs, sustainedRounds);
    const Sustained floor = RunSustained("floor", sustainedMembers, sustainedSenders,
                                         sustainedPeriodMs, sustainedRounds);
    check(ours.ok && floor.ok, "sustained ran");
    check(ours.lost == 0 && floor.lost == 0, "sustained lost nothing");
    check(ours.merged == 0, "sustained: no merged reads on our host");
    const std::string scenario =
        "sustained " + std::to_string(sustainedMembers) + "/" + std::to_string(sustainedSenders);
    rows.push_back(
        {scenario, "lines lost", "", double(ours.lost), double(floor.lost), "0", ours.lost == 0});
    rows.push_back({scenario, "merged reads", "", double(ours.merged), double(floor.merged), "0",
                    ours.merged == 0});
    rows.push_back(
        {scenario, "latency p99", "ms", ours.latency.p99, floor.latency.p99, "", std::nullopt});
  }

  if (wanted("storm")) {
    std::fprintf(stderr, "arrival storm...\n");
    const Storm ours = RunStorm("ours", stormMembers);
    const Storm floor = RunStorm("floor", stormMembers);
    check(ours.ok && floor.ok, "storm: every roster complete");
    check(ours.merged == 0, "storm: no merged reads on our host");
    const std::string scenario = "storm " + std::to_string(stormMembers);
    const bool inTime = ours.ok && ours.seconds < 1.2 * ours.leastSeconds;
    rows.push_back({scenario, "all rosters complete", "s", ours.seconds, floor.seconds,
                    "< 1.2x least", inTime});
    rows.push_back({scenario, "least the spacing allows", "s", ours.leastSeconds, std::nullopt, "",
                    std::nullopt});
    rows.push_back({scenario, "time / least", "", ours.seconds / ours.leastSeconds, std::nullopt,
                    "< 1.2", inTime});
    rows.push_back({scenario, "merged reads", "", double(ours.merged), double(floor.merged), "0",
                    ours.merged == 0});
  }

  if (wanted("fanout")) {
    const std::string scenario = "memory";
    const double growthOurs =
        double(memoryOurs.rssFullKiB - memoryOurs.rssIdleKiB) / double(memoryMembers);
    const double growthFloor =
        double(memoryFloor.rssFullKiB - memoryFloor.rssIdleKiB) / double(memoryMembers);
    rows.push_back({scenario, "RSS, 0 members", "MiB", memoryOurs.rssIdleKiB / 1024.0,
                    memoryFloor.rssIdleKiB / 1024.0, "", std::nullopt});
    rows.push_back({scenario, "RSS, " + std::to_string(memoryMembers) + " members", "MiB",
                    memoryOurs.rssFullKiB / 1024.0, memoryFloor.rssFullKiB / 1024.0, "",
                    std::nullopt});
    rows.push_back({scenario, "growth per member", "KiB", growthOurs, growthFloor, "<= 32 KiB",
                    growthOurs <= 32});
    // What stays allocated, apart from what the allocator keeps after the roster peak.
    rows.push_back(
        {scenario, "heap in use per member", "KiB",
         double(memoryOurs.heapFull - memoryOurs.heapIdle) / 1024.0 / double(memoryMembers),
         double(memoryFloor.heapFull - memoryFloor.heapIdle) / 1024.0 / double(memoryMembers), "",
         std::nullopt});
  }

  std::fprintf(stderr, "start-up...\n");
#ifdef KELVANE_SANITIZED
  // The probe would be preloaded ahead of the sanitizer's runtime, which refuses that.
  const Startup startup{{}, "not run in a sanitizer build"};
  const bool startupExpected = false;
#else
  const Startup startup = wanted("startup") ? RunStartup(startupRuns) : Startup{{}, "not run"};
  const bool startupExpected = only.empty();
#endif
  std::string startupNote = startup.problem;
  if (startupExpected) check(startup.problem.empty(), "start-up measured");
  if (startup.problem.empty()) {
    const Summary s = Summarize(startup.ms);
    rows.push_back({"start-up", "to main window shown, median of " + std::to_string(startupRuns),
                    "ms", s.median, std::nullopt, "< 500 ms", s.median < 500});
  } else {
    std::fprintf(stderr, "start-up not measured: %s\n", startup.problem.c_str());
  }

  std::printf("cores: %u\n\n", std::thread::hardware_concurrency());
  PrintTable(rows);
  if (!startupNote.empty()) std::printf("\nstart-up: not measured (%s)\n", startupNote.c_str());
  if (!jsonPath.empty()) WriteJson(jsonPath, rows, startupNote);
  return healthy ? 0 : 1;
}
