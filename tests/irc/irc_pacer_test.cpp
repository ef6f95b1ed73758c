// The pace towards the server on a clock of the test's own, and the bounded lanes of lines
// that wait for it: the room's lines before chores, drop episodes counted once, notices
// close together made one.
#include <gtest/gtest.h>

#include "Outbox.h"
#include "SendPacer.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

TEST(SendPacerTest, ALongRunStaysUnderWhatTheServerTakes) {
  const TIrcPacing pacing;  // the link's figures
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

// However chores are sent, a line of the room may always follow them at once (or, after
// a chore that costs a whole burst, within what it costs beyond the burst).
TEST(SendPacerTest, AChoreAlwaysLeavesRoomForTheRoomsNextLine) {
  const TIrcPacing pacing;
  for (const bool slow : {false, true}) {
    TSendPacer pacer(pacing);
    milliseconds now{0};
    for (int i = 0; i < 20; ++i) {
      now = pacer.NextLeavingRoom(now, 100, slow);
      pacer.Sent(now, 100, slow);
      const milliseconds roomLine = pacer.NextSend(now);
      const milliseconds most =
          slow ? pacer.Cost(100) + pacing.slowCommandCost - pacing.burstWindow + 1ms : 0ms;
      EXPECT_LE(roomLine - now, most) << "chore " << i << (slow ? " (slow)" : "");
    }
  }
}

TEST(OutboxTest, TheOldestRoomLinesAreDroppedAndCountedOncePerEpisode) {
  TOutbox outbox(4, 3, 4, 60s);
  for (int i = 0; i < 10; ++i) outbox.PushRoom(QByteArray::number(i), milliseconds(i));
  EXPECT_EQ(outbox.RoomLines(), 3);
  EXPECT_FALSE(outbox.DropNoticeDue(20ms));  // lines still wait: the episode goes on
  for (const char* kept : {"7", "8", "9"}) EXPECT_EQ(outbox.Take(TOutbox::TLane::Room), kept);
  EXPECT_EQ(outbox.DropNoticeDue(30ms), 7);  // run empty: one count for the episode
  EXPECT_FALSE(outbox.DropNoticeDue(40ms));
  // A drop episode that never ends is told of once a minute.
  for (int i = 0; i < 10; ++i) outbox.PushRoom("x", 100ms);
  EXPECT_FALSE(outbox.DropNoticeDue(30s));
  EXPECT_EQ(outbox.DropNoticeDue(61s), 7);
  EXPECT_LE(outbox.Bytes(), 3);
}

TEST(OutboxTest, ControlGoesFirstThenTheRoomsLinesThenChoresEachBounded) {
  using TLane = TOutbox::TLane;
  TOutbox outbox(3, 10, 2, 60s);
  EXPECT_TRUE(outbox.PushChore("WHO #room"));
  EXPECT_TRUE(outbox.PushChore("NOTICE carol :\x01VERSION x\x01"));
  EXPECT_FALSE(outbox.PushChore("one chore too many"));
  outbox.PushRoom("PRIVMSG #room :<alice> hi", 0ms);
  EXPECT_TRUE(outbox.PushControl("JOIN #room"));
  EXPECT_TRUE(outbox.PushControlFirst("PONG :1", "PONG "));
  EXPECT_TRUE(outbox.PushControlFirst("PONG :2", "PONG "));  // one PONG for both PINGs
  EXPECT_TRUE(outbox.PushControl("NICK kv"));
  EXPECT_FALSE(outbox.PushControl("one too many"));
  EXPECT_EQ(outbox.NextLane(false), TLane::Control);
  for (const char* line : {"PONG :2", "JOIN #room", "NICK kv"})
    EXPECT_EQ(outbox.Take(TLane::Control), line);
  EXPECT_EQ(outbox.NextLane(false), std::nullopt);  // the rest waits for the channel
  EXPECT_EQ(outbox.NextLane(true), TLane::Room);
  outbox.Take(TLane::Room);
  EXPECT_EQ(outbox.NextLane(true), TLane::Chore);
  // A new connection forgets control lines and chores, never the room's lines.
  outbox.PushRoom("PRIVMSG #room :<alice> again", 0ms);
  outbox.ClearConnection();
  EXPECT_EQ(outbox.NextLane(true), TLane::Room);
}

TEST(OutboxTest, NoticesCloseTogetherAreTakenAsOneBatch) {
  TOutbox outbox(4, 4, 4, 60s);
  EXPECT_FALSE(outbox.NoticesSince());
  outbox.AddNotice("ann in", 100ms);
  outbox.AddNotice("ben in", 900ms);
  EXPECT_EQ(outbox.NoticesSince(), 100ms);
  EXPECT_FALSE(outbox.TakeNotices(2099ms, 2s));
  outbox.AddNotice("cat in", 2050ms);
  EXPECT_EQ(outbox.TakeNotices(2100ms, 2s), QStringList({"ann in", "ben in", "cat in"}));
  EXPECT_FALSE(outbox.NoticesSince());
}

}  // namespace
