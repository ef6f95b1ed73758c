/*
 * Measures what a running process costs. ProcessCost::Of takes a snapshot of its CPU time and of
 * each thread's voluntary context switches, and WakeUpsSince compares two of them. System calls
 * are counted by a perf child instead: Start attaches it, Stop interrupts it, and CountIn parses
 * the file it wrote.
 */
#include "ProcessCost.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A thread that ends between the listing and the reading of its status file simply gets no entry.
bool VoluntarySwitches(pid_t pid, std::map<pid_t, long long>& byThread) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // Matching only at the line's start keeps "nonvoluntary_ctxt_switches:" out; 24 is the
      // length of the label.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        byThread[pid_t(std::atoi(entry->d_name))] = std::atoll(line.c_str() + 24);
    }
  }
  ::closedir(dir);
  return true;
}

// Runs perf with `arguments`, its output to `output` (a file), and returns its pid.
pid_t RunPerf(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<const char*> argv = {"perf"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int quiet = ::open("/dev/null", O_RDWR);
    // perf stat prints its counts on standard error, so that is what goes to the file.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(quiet, 0);
    ::dup2(quiet, 1);
    ::dup2(out, 2);
    ::execvp("perf", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  return pid;
}

// mkstemp creates the file and fills in its name. Only the name is needed, as perf's process opens
// the file again; the caller unlinks it.
std::string TemporaryFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvane-perf-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) ::close(fd);
  return path;
}

// The count of perf stat's CSV line "<count>,,raw_syscalls:sys_enter,...".
std::optional<long long> CountIn(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t comma = line.find(',');
    if (line.find("raw_syscalls:sys_enter") == std::string::npos || comma == 0) continue;
    char* end = nullptr;
    const long long count = std::strtoll(line.c_str(), &end, 10);
    // "1234,,raw_syscalls:sys_enter" gives 1234. With "<not counted>" in front strtoll consumes
    // nothing, so the line is passed over.
    if (end != line.c_str() && *end == ',') return count;
  }
  return std::nullopt;
}

// Shared by the trial in Unavailable and the real run in Start, so both ask for the same event in
// the CSV form that CountIn expects.
const std::vector<std::string> kEvent = {"stat", "-x", ",", "-e", "raw_syscalls:sys_enter"};

}  // namespace

ProcessCost ProcessCost::Of(pid_t pid) {
  ProcessCost cost;
  clockid_t clock;
  timespec now{};
  // This clock adds up the CPU time of all the process's threads. When it cannot be read, `cost`
  // is returned before `ok` is set from the switches.
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return cost;
  cost.cpuNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  cost.ok = VoluntarySwitches(pid, cost.wakeUps);
  return cost;
}

long long ProcessCost::WakeUpsSince(const ProcessCost& from) const {
  long long total = 0;
  for (const auto& [thread, count] : wakeUps) {
    const auto before = from.wakeUps.find(thread);
    // A thread new since `from` counts from 0, and one that has ended drops out: from {10: 5} to
    // {10: 8, 11: 4} is 3 + 4 = 7.
    total += count - (before == from.wakeUps.end() ? 0 : before->second);
  }
  return total;
}

const std::string& SyscallCount::Unavailable() {
  // The trial runs once, at the first call, and later calls return the stored answer. An empty
  // string means that perf can count.
  static const std::string why = [] {
    const std::string output = TemporaryFile();
    std::vector<std::string> arguments = kEvent;
    arguments.insert(arguments.end(), {"--", "true"});
    const pid_t pid = RunPerf(arguments, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool counted = WIFEXITED(status) && WEXITSTATUS(status) == 0 && CountIn(output);
    ::unlink(output.c_str());
    if (counted) return std::string();
    // 127 is what RunPerf's child exits with when execvp fails.
    return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 127
                           ? "perf is not installed (bash scripts/install-deps.sh bench)"
                           : "perf may not count system calls here (perf_event_paranoid)");
  }();
  return why;
}

SyscallCount::~SyscallCount() {
  if (perf_ > 0) Stop();
}

bool SyscallCount::Start(pid_t pid) {
  output_ = TemporaryFile();
  std::vector<std::string> arguments = kEvent;
  arguments.insert(arguments.end(), {"-p", std::to_string(pid)});
  perf_ = RunPerf(arguments, output_);
  // perf attaches within a few ms; it says nothing until it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  // perf that has already ended could not attach. waitpid has then reaped it, so perf_ is cleared
  // to keep Stop and the destructor from signalling that pid.
  if (perf_ < 0 || ::waitpid(perf_, &status, WNOHANG) == perf_) {
    perf_ = -1;
    return false;
  }
  return true;
}

// SIGINT, unlike SIGKILL, lets perf write its count before it ends, and the wait makes sure that
// the file is complete before it is read. A second call returns nothing.
std::optional<long long> SyscallCount::Stop() {
  if (perf_ <= 0) return std::nullopt;
  ::kill(perf_, SIGINT);
  ::waitpid(perf_, nullptr, 0);
  perf_ = -1;
  const std::optional<long long> count = CountIn(output_);
  ::unlink(output_.c_str());
  return count;
}
