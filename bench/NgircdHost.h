#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// An ngircd instance of the benchmark's own, as a fourth relay beside ours: on a port of
// 127.0.0.1, with a configuration file in a temporary folder of its own (no system
// configuration read, no PID file, no name or ident lookups, no limit on connections or
// joins, penalties off), in the foreground (-n) as a child that dies with the benchmark.
class NgircdHost {
 public:
  // The installed program, or empty when ngircd is not installed.
  static std::string Executable();

  NgircdHost() = default;
  ~NgircdHost() { Stop(); }
  NgircdHost(const NgircdHost&) = delete;
  NgircdHost& operator=(const NgircdHost&) = delete;

  // Starts it listening on `port` and waits until it takes connections. False, with the
  // reason in `problem` (its last output line included), when it could not start.
  bool Start(std::uint16_t port, std::string& problem);
  // Ends it and removes its folder; nothing when it is not running.
  void Stop();

  pid_t Pid() const { return pid_; }

 private:
  bool Accepts() const;
  std::string LastOutputLine() const;

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string folder_;
};
