// A room that outpaces the link, against an ngircd with its default flood penalties: the
// link is never cut off, what reaches the channel comes in order and at the server's
// pace (no backlog left in the server), and the lines dropped from the bounded queue are
// counted in one notice.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include "IrcLink.h"
#include "IrcMessage.h"
#include "IrcPeers.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

struct FloodResult {
  int sent = 0;
  QList<int> received;  // the numbers of the lines that reached the channel, in order
  qsizetype droppedInNotices = 0;
  int notices = 0;
  qint64 lastAfterQueueEmpty = -1;  // ms from the link's queue running empty to the last line
  double linesPerSecond = 0;        // at the client while the room was sending
  QStringList serverEnded;          // ngircd's log lines of connections it ended
};

class IrcPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NgircdConfig config;  // penalties as installed: no MaxPenaltyTime
    config.port = FreePort();
    if (NgircdHost::Executable().empty())
      GTEST_SKIP() << "ngircd is not installed (bash scripts/install-deps.sh test)";
    ASSERT_TRUE(server_.Start(config)) << server_.problem;
    ASSERT_TRUE(carol_.Connect(config.port, "carol", "#room"));
  }

  FloodResult Flood(std::chrono::seconds duration, int perSecond, qsizetype queueBound) {
    TIrcSettings settings = LinkSettings(server_.host.Config().port, "kv");
    settings.limits.roomQueueLines = queueBound;
    TIrcLink link(room_, settings);
    link.Start();
    EXPECT_TRUE(WaitUntil([&] { return link.Joined() && room_.Has("carol"); }, 10s));
    SpinFor(3s);  // joining took some of the pace
    carol_.lines.clear();

    FloodResult result;
    QTimer room;
    QObject::connect(&room, &QTimer::timeout, [&] {
      // Lines as people write them: mostly short, every fifth one long.
      const QString filler =
          result.sent % 5 == 4 ? QString(380, u'x') : QStringLiteral("some words");
      link.RoomLine("alice", QStringLiteral("line %1 %2").arg(result.sent).arg(filler));
      ++result.sent;
    });
    room.start(1000 / perSecond);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < std::chrono::milliseconds(duration).count()) carol_.ReadFor(50ms);
    room.stop();
    const qsizetype receivedWhileSending = carol_.Texts("PRIVMSG", "#room").size();
    result.linesPerSecond = double(receivedWhileSending) * 1000.0 / double(timer.elapsed());

    // The queue drains at the pace; the last line should then reach the channel at once.
    QElapsedTimer empty;
    bool emptied = false;
    const QRegularExpression droppedWords(
        QStringLiteral("^\\((\\d+) lines of the room were dropped"));
    EXPECT_TRUE(WaitUntil(
        [&] {
          carol_.ReadFor(20ms);
          if (!emptied && link.BufferedBytes() == 0) {
            emptied = true;
            empty.start();
          }
          result.received.clear();
          result.droppedInNotices = 0;
          result.notices = 0;
          for (const QByteArray& line : carol_.lines) {
            const std::optional<TIrcMessage> message = ParseIrcLine(line);
            if (!message || message->Param(0) != "#room") continue;
            const QString text = QString::fromUtf8(message->Param(1));
            if (message->command == "PRIVMSG" && text.startsWith("<alice> line ")) {
              result.received.append(text.section(u' ', 2, 2).toInt());
            } else if (message->command == "NOTICE") {
              const QRegularExpressionMatch match = droppedWords.match(text);
              if (match.hasMatch()) {
                result.droppedInNotices += match.captured(1).toInt();
                ++result.notices;
              }
            }
          }
          return result.received.size() + result.droppedInNotices >= result.sent;
        },
        120s));
    if (emptied) result.lastAfterQueueEmpty = empty.elapsed();
    EXPECT_EQ(link.Attempts(), 1) << room_.Notes().toStdString();  // never cut off
    EXPECT_TRUE(link.Joined());
    EXPECT_FALSE(room_.HasNote("lost")) << room_.Notes().toStdString();
    // ngircd ended no connection for any reason of its own (flood, buffer, ping).
    for (const QString& line : QString::fromStdString(server_.host.Output()).split(u'\n')) {
      if (line.contains("Shutting down connection") &&
          !line.contains("(Client closed connection)")) {
        result.serverEnded.append(line);
      }
    }
    link.Stop();
    return result;
  }

  void Check(const FloodResult& result) {
    std::printf(
        "the room sent %d lines; %lld reached the channel (%.2f a second while it sent), %lld were "
        "dropped, told in %d notice(s); the last line came %lld ms after the link's queue ran "
        "empty\n",
        result.sent, (long long)result.received.size(), result.linesPerSecond,
        (long long)result.droppedInNotices, result.notices, (long long)result.lastAfterQueueEmpty);
    EXPECT_EQ(result.received.size() + result.droppedInNotices, result.sent);
    EXPECT_GT(result.droppedInNotices, 0);
    EXPECT_TRUE(std::is_sorted(result.received.begin(), result.received.end()));
    EXPECT_EQ(result.received.last(), result.sent - 1);  // the newest are kept
    // No backlog in the server: what left our queue reached the channel at once.
    EXPECT_GE(result.lastAfterQueueEmpty, 0);
    EXPECT_LT(result.lastAfterQueueEmpty, 1500);
    EXPECT_TRUE(result.serverEnded.isEmpty()) << result.serverEnded.join(u'\n').toStdString();
  }

  TestServer server_;
  IrcClient carol_;
  RecordingRoom room_;
};

TEST_F(IrcPacingTest, ARoomAtItsFullRateIsNeverCutOffAndItsDropsAreCounted) {
  // 20 lines a second: five members each at the host's read allowance.
  const FloodResult result = Flood(15s, 20, 20);
  Check(result);
  EXPECT_EQ(result.notices, 1);  // one episode, one notice
}

// The long run, by hand: --gtest_also_run_disabled_tests.
TEST_F(IrcPacingTest, DISABLED_ARoomAtItsFullRateForAMinuteWithTheDefaultQueue) {
  Check(Flood(60s, 20, TIrcLimits{}.roomQueueLines));
}

}  // namespace
