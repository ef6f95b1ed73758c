#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>

// How fast the link writes to its server: in the manner of RFC 1459's flood control (8.10),
// every line moves a clock on by its cost, and a line may leave while that clock is less
// than `burstWindow` ahead of now. Idle time lets the clock fall back to now, so a quiet
// link may send a short burst; a busy one settles to one line per cost.
struct TIrcPacing {
  // What every line costs, whatever its size.
  std::chrono::milliseconds lineCost{400};
  // What each byte adds to it: one byte costs 1/bytesPerSecond of a second.
  int bytesPerSecond = 2000;
  // How far ahead of now the clock may run: the burst.
  std::chrono::milliseconds burstWindow{1200};
  // What a command that servers charge more for (ngircd: WHO, JOIN, NAMES, about a second
  // each) adds, so that what follows waits here, in our bounded queue, not in theirs.
  std::chrono::milliseconds slowCommandCost{1000};
};

// The clock above, with time given by the caller (milliseconds on any steady clock), so
// that tests drive it with a fake one.
class TSendPacer {
 public:
  explicit TSendPacer(const TIrcPacing& pacing) : pacing_(pacing) {}

  // The earliest time at or after now when the next line may leave.
  std::chrono::milliseconds NextSend(std::chrono::milliseconds now) const;
  bool MaySend(std::chrono::milliseconds now) const { return NextSend(now) <= now; }
  // The earliest time at or after now when a line of `bytes` may leave and leave room for
  // another one at once after it (a chore that must not hold up the room's next line); a
  // line that costs a whole burst waits for an idle clock.
  std::chrono::milliseconds NextLeavingRoom(std::chrono::milliseconds now, qsizetype bytes,
                                            bool slow = false) const;
  // A line of `bytes` bytes (CR LF included) left at now; `slow` for a command that
  // costs more.
  void Sent(std::chrono::milliseconds now, qsizetype bytes, bool slow = false);
  // Whether line (as sent) is one of the commands that cost more.
  static bool IsSlowCommand(const QByteArray& line);
  // What one line of `bytes` bytes costs.
  std::chrono::milliseconds Cost(qsizetype bytes) const;
  // Forgets what was sent (a new connection).
  void Reset() { clock_ = std::chrono::milliseconds::min(); }

 private:
  TIrcPacing pacing_;
  std::chrono::milliseconds clock_ = std::chrono::milliseconds::min();
};
