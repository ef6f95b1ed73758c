#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// How one ngircd of a test or of the benchmark is set up. Always: its own configuration
// in a temporary folder (no system configuration read, no PID file, no name or ident
// lookups, no limit on connections per address), on 127.0.0.1.
struct NgircdConfig {
  std::string name = "irc.test";
  std::uint16_t port = 0;  // plain connections
  // ngircd's own flood penalties, as a default installation has them; false switches them
  // off (MaxPenaltyTime = 0), as the benchmark's relay has it.
  bool penalties = true;
  // 0 leaves ngircd's default.
  int pingTimeout = 0;
  int pongTimeout = 0;
  int maxNickLength = 0;
  // Seconds between attempts to link to a peer server (ngircd's default is 60).
  int connectRetry = 0;
  bool unlimitedJoins = false;
  // A [Server] block for each server this one links to, with the same password both ways.
  struct Peer {
    std::string name;
    std::uint16_t port = 0;
    bool passive = false;  // waits for the other to connect
  };
  std::vector<Peer> peers;
  // TLS connections on tlsPort with this certificate and key (PEM files), when set.
  std::uint16_t tlsPort = 0;
  std::string certFile;
  std::string keyFile;

  // The benchmark's relay: penalties off, no PINGs while a run lasts (its members do not
  // answer them), joins unlimited, nicks of 16.
  static NgircdConfig Relay(std::uint16_t port);
};

// An ngircd in the foreground (-n) as a child that is ended with the object.
class NgircdHost {
 public:
  // The installed program, or empty when ngircd is not installed.
  static std::string Executable();

  NgircdHost() = default;
  ~NgircdHost() { Stop(); }
  NgircdHost(const NgircdHost&) = delete;
  NgircdHost& operator=(const NgircdHost&) = delete;

  // Starts it and waits until it takes connections on its ports. False, with the reason in
  // `problem` (its last output line included), when it could not start.
  bool Start(const NgircdConfig& config, std::string& problem);
  // Ends it at once (SIGKILL: a server that vanishes) and removes its folder; nothing when
  // it is not running.
  void Stop();

  pid_t Pid() const { return pid_; }
  const NgircdConfig& Config() const { return config_; }
  // What it has written so far (its log), for the message of a failed test.
  std::string Output() const;

 private:
  bool Accepts(std::uint16_t port) const;
  std::string LastOutputLine() const;

  pid_t pid_ = -1;
  NgircdConfig config_;
  std::string folder_;
};
