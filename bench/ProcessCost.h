#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// What a host process has cost so far, read from outside while it runs.
struct ProcessCost {
  // Its CPU time, user and system, of all its threads, ended ones included: the process's
  // CPU clock (clock_getcpuclockid), the total that /proc/PID/stat splits into utime and
  // stime, read to the nanosecond rather than in ticks of 10 ms.
  std::int64_t cpuNs = 0;
  // How often each of its threads has gone to sleep and been woken again: the voluntary
  // context switches of /proc/PID/task/*/status, by thread id.
  std::map<pid_t, long long> wakeUps;
  bool ok = false;

  static ProcessCost Of(pid_t pid);
  // The wake-ups since `from` of the threads that are there now. A thread that has ended
  // takes its count with it, so those are missed (a sum over the threads at two moments
  // would even fall).
  long long WakeUpsSince(const ProcessCost& from) const;
};

// The system calls of a process (all its threads) from Start to Stop, counted by the
// kernel's raw_syscalls:sys_enter tracepoint through `perf stat`, which costs the process
// about a tenth of a microsecond per call while it counts.
class SyscallCount {
 public:
  // Empty when perf can count here; otherwise why not (asked once).
  static const std::string& Unavailable();

  SyscallCount() = default;
  ~SyscallCount();
  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  // Starts counting and returns once perf has attached; false when it could not.
  bool Start(pid_t pid);
  // The calls counted since Start; nothing when perf failed.
  std::optional<long long> Stop();

 private:
  pid_t perf_ = -1;
  std::string output_;
};
