#pragma once

#include <cstdint>

// The two relays that the benchmark compares, each run alone in a process of its own so
// that its event loop and its memory are measured without the members beside it.
//
// Both listen on `port` (the members reach it on 127.0.0.1) and answer on `controlFd`,
// one line per command: "still on" starts the 1 ms lateness probe, "still off" stops it
// and answers "still <samples> <p99 us> <max us>"; "heap" answers "heap <bytes in use>
// <bytes free but kept>". "ready" is written once listening; the process ends when the
// control connection closes.
namespace BenchHost {

// The program's own host side (THostSide) in a Qt event loop with a headless window.
int RunOurs(std::uint16_t port, int controlFd);

// A bare relay: one epoll loop, no pacing, no window, the same texts on the wire.
int RunFloor(std::uint16_t port, int controlFd);

}  // namespace BenchHost
