/*
 * Paces lines by a clock that Sent() moves on by each line's cost, so it must be called for every
 * line that leaves. milliseconds::min() marks a clock not yet started and is tested before any
 * arithmetic, which would overflow.
 */
#include "SendPacer.h"

#include <algorithm>

using std::chrono::milliseconds;

milliseconds TSendPacer::Cost(qsizetype bytes) const {
  const qint64 perByte = pacing_.bytesPerSecond > 0 ? bytes * 1000 / pacing_.bytesPerSecond : 0;
  return pacing_.lineCost + milliseconds(perByte);
}

milliseconds TSendPacer::NextSend(milliseconds now) const {
  if (clock_ == milliseconds::min()) return now;
  // May send while clock_ < now + burstWindow.
  const milliseconds earliest = clock_ - pacing_.burstWindow + milliseconds(1);
  // With the clock at 5000 and a window of 1200, the next line may leave at 3801.
  return std::max(now, earliest);
}

milliseconds TSendPacer::NextLeavingRoom(milliseconds now, qsizetype bytes, bool slow) const {
  if (clock_ == milliseconds::min()) return now;
  const milliseconds cost = Cost(bytes) + (slow ? pacing_.slowCommandCost : milliseconds(0));
  // Such a line can't fit under the window, so it waits until now catches up with the clock.
  if (cost >= pacing_.burstWindow) return std::max(now, clock_);
  // After it the clock is at clock_ + cost, which must stay under the burst window.
  return std::max(now, clock_ + cost - pacing_.burstWindow + milliseconds(1));
}

void TSendPacer::Sent(milliseconds now, qsizetype bytes, bool slow) {
  const milliseconds base = clock_ == milliseconds::min() ? now : std::max(clock_, now);
  clock_ = base + Cost(bytes) + (slow ? pacing_.slowCommandCost : milliseconds(0));
}

bool TSendPacer::IsSlowCommand(const QByteArray& line) {
  // The trailing space keeps WHOIS from counting as WHO.
  return line.startsWith("WHO ") || line.startsWith("JOIN ") || line.startsWith("NAMES ");
}
