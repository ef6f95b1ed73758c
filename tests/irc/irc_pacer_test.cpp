// The pace towards the server on a clock of the test's own, the bounded queue with its
// drop episodes, and the growing pause between attempts.
#include <gtest/gtest.h>

#include "Backoff.h"
#include "Outbox.h"
#include "SendPacer.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// When each of `count` lines of `bytes` bytes leaves, all wanting to go at time 0.
std::vector<milliseconds> Departures(const TIrcPacing& pacing, int count, qsizetype bytes) {
  TSendPacer pacer(pacing);
  std::vector<milliseconds> times;
  milliseconds now{0};
  for (int i = 0; i < count; ++i) {
    now = pacer.NextSend(now);
    times.push_back(now);
    pacer.Sent(now, bytes);
  }
  return times;
}

TEST(SendPacerTest, AShortBurstThenTheSteadyPace) {
  const TIrcPacing pacing;  // the link's figures
  // Short lines (30 bytes: 415 ms each): three at once, then one every 415 ms.
  const std::vector<milliseconds> shortLines = Departures(pacing, 10, 30);
  EXPECT_EQ(std::count(shortLines.begin(), shortLines.end(), 0ms), 3);
  EXPECT_EQ(shortLines[9] - shortLines[8], 415ms);
  // Long lines (512 bytes: 656 ms each): two at once, then one every 656 ms.
  const std::vector<milliseconds> longLines = Departures(pacing, 10, 512);
  EXPECT_EQ(std::count(longLines.begin(), longLines.end(), 0ms), 2);
  EXPECT_EQ(longLines[9] - longLines[8], 656ms);
  // A minute of either stays under what ngircd takes (3 short or 2.2 long lines a second).
  const double shortPerSecond = 1000.0 / double(TSendPacer(pacing).Cost(30).count());
  const double longPerSecond = 1000.0 / double(TSendPacer(pacing).Cost(512).count());
  EXPECT_LT(shortPerSecond, 3.0 * 0.85);
  EXPECT_LT(longPerSecond, 2.2 * 0.75);
}

TEST(SendPacerTest, IdleTimeBringsTheBurstBackAndSlowCommandsCostMore) {
  TSendPacer pacer{TIrcPacing{}};
  for (int i = 0; i < 3; ++i) pacer.Sent(0ms, 30);
  EXPECT_FALSE(pacer.MaySend(0ms));
  EXPECT_TRUE(pacer.MaySend(10s));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pacer.MaySend(10s));
    pacer.Sent(10s, 30);
  }
  EXPECT_FALSE(pacer.MaySend(10s));
  TSendPacer slow{TIrcPacing{}};
  slow.Sent(0ms, 12, TSendPacer::IsSlowCommand("WHO #room\r\n"));
  EXPECT_FALSE(slow.MaySend(0ms));  // a WHO is a burst on its own
  EXPECT_TRUE(TSendPacer::IsSlowCommand("JOIN #room\r\n"));
  EXPECT_FALSE(TSendPacer::IsSlowCommand("PRIVMSG #room :WHO \r\n"));
}

TEST(OutboxTest, TheOldestRoomLinesAreDroppedAndCountedOncePerEpisode) {
  TOutbox outbox(4, 3, 60s);
  for (int i = 0; i < 10; ++i) outbox.PushRoom(QByteArray::number(i), milliseconds(i));
  EXPECT_EQ(outbox.RoomLines(), 3);
  EXPECT_FALSE(outbox.DropNoticeDue(20ms));  // lines still wait: the episode goes on
  EXPECT_EQ(outbox.Take(), "7");             // the newest are kept
  EXPECT_EQ(outbox.Take(), "8");
  EXPECT_EQ(outbox.Take(), "9");
  EXPECT_EQ(outbox.DropNoticeDue(30ms), 7);  // run empty: one count for the episode
  EXPECT_FALSE(outbox.DropNoticeDue(40ms));
  // A drop episode that never ends is told of once a minute.
  for (int i = 0; i < 10; ++i) outbox.PushRoom("x", 100ms);
  EXPECT_FALSE(outbox.DropNoticeDue(30s));
  EXPECT_EQ(outbox.DropNoticeDue(61s), 7);
  EXPECT_LE(outbox.Bytes(), 3);
}

TEST(OutboxTest, ControlLinesGoFirstAndAreBounded) {
  TOutbox outbox(3, 10, 60s);
  outbox.PushRoom("room", 0ms);
  EXPECT_TRUE(outbox.PushControl("WHO"));
  EXPECT_TRUE(outbox.PushControlFirst("PONG :1", "PONG "));
  EXPECT_TRUE(outbox.PushControlFirst("PONG :2", "PONG "));  // one PONG for both PINGs
  EXPECT_EQ(outbox.ControlLines(), 2);
  EXPECT_TRUE(outbox.PushControl("NOTICE"));
  EXPECT_FALSE(outbox.PushControl("one too many"));
  EXPECT_EQ(outbox.Take(false), "PONG :2");
  EXPECT_EQ(outbox.Take(false), "WHO");
  EXPECT_EQ(outbox.Take(false), "NOTICE");
  EXPECT_FALSE(outbox.Take(false));  // the room's lines wait for the channel
  EXPECT_EQ(outbox.Take(true), "room");
}

TEST(BackoffTest, ThePauseDoublesUpToItsLongestAndStartsAgain) {
  TBackoff backoff(1s, 60s);
  std::vector<milliseconds> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.Next());
  EXPECT_EQ(pauses, std::vector<milliseconds>({1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 1s);
}

}  // namespace
