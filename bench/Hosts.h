#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NgircdHost.h"

// The driver's side of the host processes (HostProcess.h, LogProcess.h, NgircdHost.h, and
// the real kelvane-host): each started on a free port of its own, spoken to on its control
// channel, ended with the scenario that started it.
namespace BenchHosts {

// Kinds: "ours" (the headless host side, as the program sets its options), "ours-uring" and
// "ours-epoll" (the same with a fan-out's sends in one io_uring submission, or one send()
// each), "floor", "window", "log" (the log control alone), "ngircd" and "kelvane-host"
// (the program as installed, started with --port; its output goes to files in a folder of
// its own). The last two have no control channel: the probe's and the heap's figures are 0.
struct Host {
  std::string kind;
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
  std::string buffered;
  std::unique_ptr<NgircdHost> ngircd;
  std::string folder;  // kelvane-host: its standard output and error
};

struct Stillness {
  long samples = 0;
  double p99Ms = 0, maxMs = 0;
};

// Starts a host and waits until it listens (or, for "log", is shown). False, with the
// reason in `problem`, when it did not start.
bool Start(const std::string& kind, Host& host, std::string& problem);
// Starts kelvane-host with --port and `arguments` and waits until it says that it listens.
// False, with the reason (its last line on standard error) in `problem`, when it did not.
bool StartProgram(Host& host, const std::vector<std::string>& arguments, std::string& problem);
// What kelvane-host has written so far on standard output (its log) or standard error.
std::string ProgramLog(const Host& host);
std::string ProgramErrors(const Host& host);
// Start, saying on standard error where the host runs (for a profiler to attach) or why
// it did not start.
bool StartFor(const std::string& kind, Host& host, std::string& problem);
// How the table names a host kind ("ours": "headless").
std::string Display(const std::string& kind);
// Ends the host (saying so when it had already ended by itself) and resets `host`.
void Stop(Host& host);

// Resident memory of the host's process in KiB, -1 when it cannot be read.
long RssKiB(const Host& host);
// Bytes that the host's allocator has handed out; 0 without a control channel.
long long HeapInUse(Host& host);
// The lateness probe of the host's loop (nothing without a control channel).
void StillOn(Host& host);
Stillness StillOff(Host& host);
// Modal boxes that the window host has shown so far; -1 for other hosts.
int BoxCount(Host& host);
// Sends `command` and returns the answer's line, or nothing within `timeoutMs`.
std::optional<std::string> Ask(Host& host, const std::string& command, int timeoutMs);

}  // namespace BenchHosts
