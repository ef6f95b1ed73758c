#pragma once

#include <chrono>
#include <string>
#include <vector>

// The IRC link of kelvane-host against ngircd alone, on one ngircd of the benchmark's own
// (channel #bench): the room's member m0 on kelvane-host --irc irc://127.0.0.1:PORT/bench,
// and two plain IRC clients in the channel, carol (who only reads) and dave.
//
// Round after round, `gap` apart: m0 sends a line, which reaches carol through the link;
// half a gap later dave sends one, which reaches carol through ngircd alone and m0
// through ngircd and the link. Each delay is from the send to the reader's receipt.
namespace BenchLink {

// Every figure of one run. The lines' delays are in ms, one per line that arrived.
struct Run {
  int lines = 0;
  std::vector<double> toChannelMs;  // m0 → kelvane-host → link → ngircd → carol
  std::vector<double> directMs;     // dave → ngircd → carol
  std::vector<double> toRoomMs;     // dave → ngircd → link → kelvane-host → m0
  long lostToChannel = 0, lostDirect = 0, lostToRoom = 0;
  long long mergedAtMember = 0;  // reads of m0 that held more than one message
  bool ok = false;               // everything started and every line was sent
  std::string problem;
};

// What the link charges for the longest of the room's lines of a run of `lines` (its pace
// as the program sets it: TIrcLimits). A gap at least this long never lets the link's
// clock run ahead, so no line waits in its queue.
std::chrono::milliseconds LineCost(int lines);

// One run. `penalties`: ngircd's flood penalties as a default installation has them (the
// link's pace is made for them) or off.
Run RunLink(int lines, std::chrono::milliseconds gap, bool penalties);

}  // namespace BenchLink
