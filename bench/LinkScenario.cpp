#include "LinkScenario.h"

#include <cstdio>
#include <thread>

#include "Hosts.h"
#include "IrcPeer.h"
#include "IrcSettings.h"
#include "Measures.h"
#include "NgircdHost.h"
#include "RawPeer.h"
#include "Swarm.h"

namespace BenchLink {

namespace {

using namespace std::chrono_literals;
using BenchMeasures::After;
using BenchMeasures::Ms;
using BenchMeasures::SleepUntilNs;

constexpr char kChannel[] = "#bench";

// The last line of a program's output, for a failure's message.
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "(nothing)";
  const size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
}

}  // namespace

std::chrono::milliseconds LineCost(int lines) {
  // As the link writes m0's line "L<id>" of the run's highest id.
  const std::string line =
      "PRIVMSG " + std::string(kChannel) + " :<m0> L" + std::to_string(2 * lines + 1) + "\r\n";
  return TSendPacer(TIrcLimits{}.pacing).Cost(qsizetype(line.size()));
}

namespace {

// The line ids of a run: 0 .. lines-1 m0's, lines .. 2 lines-1 dave's, then one line each
// way first, which is not measured: it waits until the link has told dave from a bridge.
struct Ids {
  int lines, daveFirst, warmToRoom, warmToChannel, capacity;
  explicit Ids(int n)
      : lines(n), daveFirst(n), warmToRoom(2 * n), warmToChannel(2 * n + 1), capacity(2 * n + 2) {}
};

// kelvane-host linked to the channel, and its member m0 in the room, once the first line
// each way has passed; an empty answer, or what went wrong.
std::string Join(Swarm& room, IrcPeer& carol, IrcPeer& dave, const Ids& ids) {
  if (!carol.WaitJoin("kelvane", After(20s))) return "the link did not join";
  std::string error;
  if (!room.ConnectInTurn(error)) return "m0: " + error;
  if (!room.WaitRosters(After(10s))) return "m0's roster stayed incomplete";
  // The link lists a channel user, and relays its lines, once a WHO has said it is no
  // other bridge; dave's first line waits for that.
  const std::int64_t warmed = After(15s);
  dave.Say(ids.warmToRoom);
  if (!room.WaitLine(ids.warmToRoom, -1, warmed)) return "dave's first line did not reach m0";
  room.SendLine(0, ids.warmToChannel);
  if (!carol.WaitLine(ids.warmToChannel, warmed)) return "m0's first line did not reach carol";
  // Joining, its WHO and these lines ran the link's clock ahead; let it fall back to now.
  std::this_thread::sleep_for(2s);
  room.ResetCounters();
  return {};
}

// The rounds: m0's line, half a gap later dave's; then every line is waited for.
void Rounds(Swarm& room, IrcPeer& carol, IrcPeer& dave, const Ids& ids,
            std::chrono::milliseconds gap, Run& run) {
  std::fprintf(stderr, "  the lines begin\n");
  std::vector<std::int64_t> byMember(size_t(ids.lines)), byDave(size_t(ids.lines));
  const std::int64_t gapNs = std::chrono::nanoseconds(gap).count();
  const std::int64_t start = Swarm::NowNs() + 50'000'000;
  for (int i = 0; i < ids.lines; ++i) {
    SleepUntilNs(start + std::int64_t(i) * gapNs);
    byMember[size_t(i)] = room.SendLine(0, i);
    SleepUntilNs(start + std::int64_t(i) * gapNs + gapNs / 2);
    byDave[size_t(i)] = dave.Say(ids.daveFirst + i);
  }
  const std::int64_t deadline = After(10s);
  for (int i = 0; i < ids.lines; ++i) {
    carol.WaitLine(i, deadline);
    carol.WaitLine(ids.daveFirst + i, deadline);
    room.WaitLine(ids.daveFirst + i, -1, deadline);
  }
  std::fprintf(stderr, "  the lines have ended\n");
  auto take = [](std::int64_t at, std::int64_t sent, std::vector<double>& delays, long& lost) {
    if (at == 0) {
      ++lost;
    } else {
      delays.push_back(Ms(at - sent));
    }
  };
  for (int i = 0; i < ids.lines; ++i) {
    take(carol.Arrival(i), byMember[size_t(i)], run.toChannelMs, run.lostToChannel);
    take(carol.Arrival(ids.daveFirst + i), byDave[size_t(i)], run.directMs, run.lostDirect);
    take(room.Arrival(0, ids.daveFirst + i), byDave[size_t(i)], run.toRoomMs, run.lostToRoom);
  }
}

}  // namespace

Run RunLink(int lines, std::chrono::milliseconds gap, bool penalties) {
  Run run;
  run.lines = lines;
  const Ids ids(lines);
  NgircdConfig config;
  config.name = "link.bench";
  config.port = FreePort();
  config.penalties = penalties;
  NgircdHost server;
  if (!server.Start(config, run.problem)) return run;
  std::fprintf(stderr, "  ngircd: pid %d, port %u\n", int(server.Pid()), unsigned(config.port));

  IrcPeer carol(ids.capacity), dave(ids.capacity);
  const std::int64_t joined = After(20s);
  if (!carol.Connect(config.port, "carol", kChannel, run.problem) ||
      !dave.Connect(config.port, "dave", kChannel, run.problem) ||
      !carol.WaitJoined(joined, run.problem) || !dave.WaitJoined(joined, run.problem))
    return run;

  BenchHosts::Host host;
  const std::string url =
      "irc://127.0.0.1:" + std::to_string(config.port) + "/" + std::string(kChannel + 1);
  if (!BenchHosts::StartProgram(host, {"--irc", url}, run.problem)) return run;
  std::fprintf(stderr, "  kelvane-host: pid %d, port %u, --irc %s\n", int(host.pid),
               unsigned(host.port), url.c_str());
  {
    Swarm room(host.port, 1, ids.capacity, 1);
    run.problem = Join(room, carol, dave, ids);
    if (run.problem.empty()) {
      Rounds(room, carol, dave, ids, gap, run);
      run.mergedAtMember = room.MergedReads();
      run.ok = !carol.Closed() && !dave.Closed() && room.Closed() == 0;
      if (!run.ok) run.problem = "a connection ended during the run";
    } else {
      run.problem += " (kelvane-host's last line: " + LastLine(BenchHosts::ProgramLog(host)) + ")";
    }
  }
  BenchHosts::Stop(host);
  return run;
}

}  // namespace BenchLink
