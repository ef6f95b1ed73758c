#pragma once

#include <cstdint>

#include "SocketOptions.h"

// The relays of the program that the benchmark measures, and its own bare relay, each run
// alone in a process of its own so that its event loop and its memory are measured without
// the members beside it. (ngircd, the fourth column, is started as it is: NgircdHost.h.)
//
// Each listens on `port` (the members reach it on 127.0.0.1) and answers on `controlFd`,
// one line per command: "still on" starts the 1 ms lateness probe, "still off" stops it
// and answers "still <samples> <p99 us> <max us>"; "heap" answers "heap <bytes in use>
// <bytes free but kept>". "ready" is written once listening; the process ends when the
// control connection closes.
namespace BenchHost {

// The program's own host side (THostSide) in a Qt event loop with a headless window, with
// `options` for its connections.
int RunOurs(std::uint16_t port, int controlFd, const TSocketOptions& options);

// A bare relay: one epoll loop, no pacing, no window, the same texts on the wire.
int RunFloor(std::uint16_t port, int controlFd);

// The real main window (TForm1) in a QApplication on the offscreen platform, shown and
// switched into host mode by its own radio button. The probe's timer runs in the window's
// loop. Modal boxes never wait: they are counted, and "boxes" answers
// "boxes <count>"; their texts go to standard error.
int RunWindow(std::uint16_t port, int controlFd);

}  // namespace BenchHost
