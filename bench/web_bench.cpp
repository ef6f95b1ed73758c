// The browser page's benchmark: kelvane-host as it is built, run with --web, its pages
// played by plain sockets that speak WebSocket (WebSwarm.h) and its members by plain TCP
// sockets (Swarm.h), each from an address of its own.
//   fan-out    a member's line to N pages ("pages"), beside the same line to N TCP members
//   page line  a page's line to N TCP members, beside a member's line to the same N
//   memory     the host's resident memory per joined page, beside per TCP member
// Every sender stays within the members' allowance (a line every 300 ms).
// Usage: web_bench [--smoke] [--people N] [--lines N] [--json FILE]
// --smoke runs everything at tiny sizes and fails when a line went missing.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawPeer.h"
#include "Report.h"
#include "Swarm.h"
#include "WebSwarm.h"

namespace {

constexpr std::int64_t kMs = 1000000;
constexpr int kGapMs = 300;

struct Options {
  int people = 100;
  int lines = 40;
  bool smoke = false;
  std::string json;
};

// kelvane-host with --web, on free ports, its output thrown away; ended with the object.
class Program {
 public:
  bool Start(std::string& problem) {
    port = FreePort();
    webPort = FreePort();
    const std::string p = std::to_string(port), web = "127.0.0.1:" + std::to_string(webPort);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execl(KELVANE_HOST_EXE, KELVANE_HOST_EXE, "--port", p.c_str(), "--web", web.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (Accepts(port) && Accepts(webPort)) return true;
      ::usleep(50000);
    }
    problem = "kelvane-host did not start";
    return false;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  long RssKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  std::uint16_t port = 0, webPort = 0;

 private:
  static bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }
  pid_t pid_ = -1;
};

// Per line: when it was sent and when each receiver had it.
struct Timings {
  std::vector<double> lastMs;  // to the last receiver, per line
  std::vector<double> eachMs;  // to every receiver
  int missing = 0;
  void Add(std::int64_t sent, const std::vector<std::int64_t>& arrivals) {
    std::int64_t last = 0;
    for (std::int64_t arrival : arrivals) {
      if (arrival == 0) {
        ++missing;
        continue;
      }
      eachMs.push_back(double(arrival - sent) / kMs);
      last = std::max(last, arrival);
    }
    if (last) lastMs.push_back(double(last - sent) / kMs);
  }
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void Pause(std::int64_t sent) {
  const std::int64_t next = sent + kGapMs * kMs;
  while (Swarm::NowNs() < next) ::usleep(1000);
}

// A member's line to `people` pages; the pages' memory on the way.
bool WebFanOut(const Options& options, Timings& timings, double& kibPerPage, std::string& error) {
  Program host;
  if (!host.Start(error)) return false;
  Swarm sender(host.port, 1, options.lines, 1);
  if (!sender.ConnectInTurn(error)) return false;
  ::usleep(300000);
  const long before = host.RssKiB();
  WebSwarm pages(host.webPort, options.people, options.lines, 4);
  if (!pages.JoinInTurn(error)) return false;
  ::usleep(1000000);
  kibPerPage = double(host.RssKiB() - before) / options.people;
  for (int i = 0; i < options.lines; ++i) {
    const std::int64_t sent = sender.SendLine(0, i);
    pages.WaitLine(i, -1, sent + 5000 * kMs);
    std::vector<std::int64_t> arrivals;
    for (int k = 0; k < pages.Size(); ++k) arrivals.push_back(pages.Arrival(k, i));
    timings.Add(sent, arrivals);
    Pause(sent);
  }
  if (pages.Closed() > 0) error = std::to_string(pages.Closed()) + " pages were closed";
  return pages.Closed() == 0;
}

// A member's line to `people` TCP members, then a page's line to them; their memory.
bool TcpFanOut(const Options& options, Timings& byMember, Timings& byPage, double& kibPerMember,
               std::string& error) {
  Program host;
  if (!host.Start(error)) return false;
  ::usleep(300000);
  const long before = host.RssKiB();
  Swarm members(host.port, options.people + 1, options.lines * 2, 4);
  if (!members.ConnectInTurn(error)) return false;
  // Each newcomer's roster leaves a name per 100 ms: lines wait until all have left.
  if (!members.WaitRosters(Swarm::NowNs() + 60000 * kMs)) {
    error = "the members' rosters did not complete";
    return false;
  }
  ::usleep(1000000);
  kibPerMember = double(host.RssKiB() - before) / (options.people + 1);
  for (int i = 0; i < options.lines; ++i) {
    const std::int64_t sent = members.SendLine(0, i);
    members.WaitLine(i, 0, sent + 5000 * kMs);
    std::vector<std::int64_t> arrivals;
    for (int k = 1; k < members.Size(); ++k) arrivals.push_back(members.Arrival(k, i));
    byMember.Add(sent, arrivals);
    Pause(sent);
  }
  WebSwarm page(host.webPort, 1, options.lines * 2, 1);
  if (!page.JoinInTurn(error)) return false;
  ::usleep(500000);  // its arrival's "Enter:" has left every member's spacing
  for (int i = options.lines; i < 2 * options.lines; ++i) {
    const std::int64_t sent = page.Say(0, i);
    members.WaitLine(i, 0, sent + 5000 * kMs);
    std::vector<std::int64_t> arrivals;
    for (int k = 1; k < members.Size(); ++k) arrivals.push_back(members.Arrival(k, i));
    byPage.Add(sent, arrivals);
    Pause(sent);
  }
  return true;
}

Options Read(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--smoke") {
      options.smoke = true;
      options.people = 5;
      options.lines = 5;
    } else if (argument == "--people" && i + 1 < argc) {
      options.people = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--lines" && i + 1 < argc) {
      options.lines = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--json" && i + 1 < argc) {
      options.json = argv[++i];
    } else {
      std::fprintf(stderr, "usage: web_bench [--smoke] [--people N] [--lines N] [--json FILE]\n");
      std::exit(2);
    }
  }
  return options;
}

// The rows of one run: the fan-out to pages beside the fan-out to members, a page's line
// beside a member's, and the memory per participant of each.
std::vector<Row> Rows(const Options& options, const Timings& toPages, const Timings& toMembers,
                      const Timings& fromPage, double kibPerPage, double kibPerMember) {
  const std::string n = std::to_string(options.people);
  auto row = [](const std::string& scenario, const std::string& figure, const std::string& host,
                double value, const std::string& against, double againstValue) {
    return Row{scenario, figure, "ms", host, value, against, againstValue, "", {}};
  };
  return {
      row("fan-out", "to the last of " + n + ", median", "pages", Percentile(toPages.lastMs, 0.5),
          "tcp", Percentile(toMembers.lastMs, 0.5)),
      row("fan-out", "to the last of " + n + ", p95", "pages", Percentile(toPages.lastMs, 0.95),
          "tcp", Percentile(toMembers.lastMs, 0.95)),
      row("fan-out", "to each of " + n + ", median", "pages", Percentile(toPages.eachMs, 0.5),
          "tcp", Percentile(toMembers.eachMs, 0.5)),
      row("page line", "to the last of " + n + ", median", "from a page",
          Percentile(fromPage.lastMs, 0.5), "from a member", Percentile(toMembers.lastMs, 0.5)),
      row("page line", "to the last of " + n + ", p95", "from a page",
          Percentile(fromPage.lastMs, 0.95), "from a member", Percentile(toMembers.lastMs, 0.95)),
      {"memory", "growth per participant", "KiB", "page", kibPerPage, "tcp", kibPerMember, "", {}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const Options options = Read(argc, argv);
  Timings toPages, toMembers, fromPage;
  double kibPerPage = 0, kibPerMember = 0;
  std::string error;
  if (!WebFanOut(options, toPages, kibPerPage, error) ||
      !TcpFanOut(options, toMembers, fromPage, kibPerMember, error)) {
    std::fprintf(stderr, "web_bench: %s\n", error.c_str());
    return 1;
  }
  const std::vector<Row> rows =
      Rows(options, toPages, toMembers, fromPage, kibPerPage, kibPerMember);
  const int missing = toPages.missing + toMembers.missing + fromPage.missing;
  std::vector<std::string> notes = {
      std::to_string(options.lines) + " lines per figure, one every " + std::to_string(kGapMs) +
          " ms; kelvane-host as built, pages and members from addresses of their own on loopback",
      "memory: the host's resident growth per joined participant, idle, after its backlog; "
      "a page's includes the 32 KiB write buffer Qt's socket keeps for each connection",
      std::to_string(missing) + " deliveries missing (" + std::to_string(toPages.missing) +
          " to pages, " + std::to_string(toMembers.missing) + " to members, " +
          std::to_string(fromPage.missing) + " from the page)"};
  PrintTable(rows, notes);
  if (!options.json.empty()) WriteJson(options.json, rows, notes);
  return missing == 0 ? 0 : 1;
}
