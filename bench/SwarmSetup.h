#pragma once

#include "Hosts.h"
#include "Swarm.h"

// What every scenario with a swarm of members does first.
namespace BenchSetup {

// Threads that read the members: a quarter of the machine's, 1 to 4.
int ReaderThreads();
// The wire the host speaks: IRC for ngircd, ours for the others.
Swarm::Wire WireOf(const BenchHosts::Host& host);
// Connects the members in turn and waits until every roster is complete (about members ×
// the spacing) and the last roster message's spacing has passed; false, saying so on
// standard error under `what`, when that fails.
bool SetUpInTurn(Swarm& swarm, const char* what);

}  // namespace BenchSetup
