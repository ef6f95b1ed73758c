#include "SwarmSetup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace BenchSetup {

namespace {
constexpr double kSpacingMs = 100.0;  // the program's least time between two messages
}  // namespace

int ReaderThreads() {
  return std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4);
}

Swarm::Wire WireOf(const BenchHosts::Host& host) {
  return host.kind == "ngircd" ? Swarm::Wire::Irc : Swarm::Wire::Ours;
}

bool SetUpInTurn(Swarm& swarm, const char* what) {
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

}  // namespace BenchSetup
