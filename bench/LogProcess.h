#pragma once

// The conversation log alone, for its memory and its time per line: the real log control
// (TConversationLog), shown on the offscreen platform, in a process of its own that
// answers on `controlFd` as the hosts do (HostProcess.h: "heap", "ready"), and to
// "fill <n>" by appending n lines of 55 characters, one after another, letting the event
// loop run (layout and paint included) after every 100, then answering
// "filled <nanoseconds taken>". The process ends when the control connection closes.
namespace BenchLog {

int RunLog(int controlFd);

}  // namespace BenchLog
