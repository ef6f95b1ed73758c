// What the channel may make the room send, on a clock of the test's own: a burst, then a
// steady rate for the channel and for each nick, lines first and the list's changes in what
// they leave, the oldest dropped past a few waiting and told of once when the flood ends.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "IrcPeers.h"
#include "RoomInflow.h"
#include "RoomListing.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// A room that also notes when each line came.
class TimedRoom : public RecordingRoom {
 public:
  explicit TimedRoom(const milliseconds& now) : now_(now) {}
  void IrcLine(const QString& name, const QString& text, bool action) override {
    RecordingRoom::IrcLine(name, text, action);
    times.push_back(now_);
  }
  std::vector<milliseconds> times;

 private:
  const milliseconds& now_;
};

class InflowTest : public ::testing::Test {
 protected:
  // Lets time pass to `until`, calling Flow() whenever the inflow asked to be woken.
  void RunUntil(milliseconds until) {
    while (wakeAt_ && *wakeAt_ <= until) {
      now_ = *wakeAt_;
      wakeAt_.reset();
      inflow_.Flow();
    }
    now_ = until;
  }
  // The counts of the drop reports the room heard.
  QList<int> Reports() const {
    QList<int> counts;
    const QRegularExpression words(
        QStringLiteral("^<#room> \\((\\d+) lines of #room were dropped here"));
    for (const QString& line : room_.lines) {
      const QRegularExpressionMatch match = words.match(line);
      if (match.hasMatch()) counts.append(match.captured(1).toInt());
    }
    return counts;
  }
  qsizetype Said(const QString& prefix) const {
    return std::count_if(room_.lines.begin(), room_.lines.end(),
                         [&](const QString& line) { return line.startsWith(prefix); });
  }
  void TearDown() override {
    EXPECT_TRUE(room_.faults.isEmpty()) << room_.faults.join(u'\n').toStdString();
  }

  milliseconds now_{0};
  std::optional<milliseconds> wakeAt_;
  TimedRoom room_{now_};
  TInflowLimits limits_;
  TRoomListing listing_{room_, 50};
  TRoomInflow inflow_{room_,
                      listing_,
                      "#room",
                      limits_,
                      [this] { return now_; },
                      [this](milliseconds delay) { wakeAt_ = now_ + delay; },
                      {}};
};

TEST_F(InflowTest, AFloodIsABurstThenTheChannelsRateAndTheRoomHearsOnceWhatWasDropped) {
  // 3,000 lines in one second from 500 nicks, then nothing.
  for (int i = 0; i < 3000; ++i) {
    RunUntil(milliseconds(i / 3));
    const QString nick = QStringLiteral("n%1").arg(i % 500);
    inflow_.Line(nick, true, nick, QStringLiteral("flood %1").arg(i), false);
  }
  RunUntil(20s);
  const qsizetype relayed = Said("<n");
  EXPECT_EQ(Reports(), QList<int>({int(3000 - relayed)}));
  // The burst at once, then never more than the channel's rate.
  ASSERT_GE(room_.times.size(), 6u);
  EXPECT_LE(room_.times[4], 2ms);  // the flood's first five lines came within 2 ms
  for (size_t i = 5; i < room_.times.size(); ++i)
    EXPECT_GE(room_.times[i] - room_.times[i - 1], 333ms) << i;
  // What waited came within the waiting bound's few seconds; the report, 2 s after the last drop.
  EXPECT_LE(relayed, 5 + 3 + limits_.waitingLines);
  EXPECT_LE(room_.times.back(), 1s + 4s + limits_.dropQuiet);
}

TEST_F(InflowTest, OneNickHasItsOwnShareAndCannotCrowdOutTheOthers) {
  for (int i = 0; i < 20; ++i) inflow_.Line("fast", true, "fast", QString::number(i), false);
  inflow_.Line("slow", true, "slow", "my one line", false);
  RunUntil(10s);
  EXPECT_EQ(Said("<fast>"), 10);
  EXPECT_TRUE(room_.HasLine("<slow> my one line"));
  EXPECT_EQ(Reports(), QList<int>({10}));
  // A bridge's lines are held by its own link's pace: only the channel's share counts.
  room_.lines.clear();
  RunUntil(20s);
  for (int i = 0; i < 8; ++i) inflow_.Line("kv-b", false, "alice", QString::number(i), false);
  RunUntil(30s);
  EXPECT_EQ(Said("<alice>"), 8);
  EXPECT_TRUE(Reports().isEmpty());
}

TEST_F(InflowTest, TheListsChangesGoInWhatTheLinesLeave) {
  for (int i = 1; i <= 10; ++i)
    listing_.Add(TPersonKey(i), QStringLiteral("p%1").arg(i), TStanding::User);
  inflow_.Flow();
  // Two of the burst are kept for lines.
  EXPECT_EQ(room_.arrivals.size(), 3);
  inflow_.Line("carol", true, "carol", "hello", false);
  EXPECT_TRUE(room_.HasLine("<carol> hello"));  // at once, ahead of the seven arrivals
  RunUntil(10s);
  EXPECT_EQ(room_.arrivals.size(), 10);
  EXPECT_EQ(listing_.Listed(), 10);
}

}  // namespace
