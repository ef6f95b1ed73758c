// A hostile or broken IRC server, played by the test on a raw socket: endless lines, a
// line of megabytes without an end, garbage and NUL bytes, silence. The link and the
// event loop go on, the link tries again where it should, and what it holds stays within
// its bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>

#include "IrcLink.h"
#include "IrcPeers.h"
#include "LatenessProbe.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_ = LinkSettings(listener_.Port(), "kv"); }

  void StartLink() {
    link_ = std::make_unique<TIrcLink>(room_, settings_);
    link_->Start();
    std::optional<RawPeer> accepted = listener_.Accept();
    ASSERT_TRUE(accepted);
    server_.Adopt(std::move(*accepted));
  }

  // Welcomes the link and puts it in #room with one user, zed.
  void Welcome() {
    server_.Send(":srv 001 kv :Welcome");
    ASSERT_TRUE(server_.WaitForPart("JOIN #room"));
    server_.Send(":kv!k@h JOIN #room");
    server_.Send(":srv 353 kv = #room :kv zed");
    server_.Send(":srv 366 kv #room :End");
    server_.Send(":srv 315 kv #room :End");
    ASSERT_TRUE(WaitUntil([&] { return link_->Joined() && room_.Has("zed"); }));
  }

  // What the link may hold at most, whatever the server does (IrcSettings.h).
  qsizetype Bound() const {
    const TIrcLimits& limits = settings_.limits;
    return limits.readBuffer + limits.longestLine + 2048 +
           (limits.controlQueueLines + limits.roomQueueLines) * 512 + limits.writeLimit;
  }

  // Sends as much of bytes as the socket takes now; returns how much.
  qsizetype SendSome(const QByteArray& bytes) {
    const ssize_t n = ::send(server_.Peer()->Fd(), bytes.constData(), size_t(bytes.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? n : 0;
  }

  void TearDown() override {
    if (link_) link_->Stop();
    EXPECT_TRUE(room_.faults.isEmpty()) << room_.faults.join(u'\n').toStdString();
  }

  RawListener listener_;
  TIrcSettings settings_;
  RecordingRoom room_;
  IrcClient server_;
  std::unique_ptr<TIrcLink> link_;
};

TEST_F(HostileServerTest, EndlessLinesNeitherHoldTheLoopNorFillTheMemory) {
  StartLink();
  Welcome();
  QByteArray flood;
  for (int i = 0; i < 200; ++i)
    flood += ":zed!z@h PRIVMSG #room :flood line of some length to read\r\n";
  flood += "PING :still-there\r\n";  // one PING in every burst: all want an answer
  LatenessProbe probe(5);
  QElapsedTimer timer;
  timer.start();
  qsizetype sent = 0;
  qsizetype most = 0;
  while (timer.elapsed() < 3000) {
    sent += SendSome(flood);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    most = std::max(most, link_->BufferedBytes());
  }
  std::printf(
      "flooded %lld bytes in 3 s; the link held at most %lld bytes (bound %lld); "
      "a 5 ms timer was late by %.1f ms at most (99th percentile %.1f ms)\n",
      (long long)sent, (long long)most, (long long)Bound(), probe.WorstMs(), probe.Quantile(0.99));
  EXPECT_GT(sent, 1 << 20);  // it kept reading
  EXPECT_LE(most, Bound());
  EXPECT_LT(probe.Quantile(0.99), 100.0);
  EXPECT_GT(room_.lines.size(), 1000);
  // The link is still there and answers.
  server_.lines.clear();
  ASSERT_TRUE(WaitUntil([&] { return link_->BufferedBytes() < 64 * 1024; }, 20s));
  server_.Send("PING :after-the-flood");
  EXPECT_TRUE(server_.WaitForPart("PONG :after-the-flood", 20s));
  EXPECT_TRUE(link_->Joined());
}

TEST_F(HostileServerTest, AnOverlongLineIsDroppedUpToItsEndAndTheNextOneCounts) {
  StartLink();
  const QByteArray megabyte(1 << 20, 'x');
  qsizetype most = 0;
  for (int i = 0; i < 4; ++i) {
    qsizetype sent = 0;
    while (sent < megabyte.size()) {
      sent += SendSome(megabyte.mid(sent));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      most = std::max(most, link_->BufferedBytes());
    }
  }
  // The end of the long line, and then a line that counts.
  server_.Send(QByteArray(" :srv 001 kv :this is still the long line"));
  server_.Send(":srv 001 kv :Welcome");
  EXPECT_TRUE(server_.WaitForPart("JOIN #room"));
  std::printf("a line of 4 MiB: the link held at most %lld bytes\n", (long long)most);
  EXPECT_LE(most, Bound());
}

TEST_F(HostileServerTest, GarbageAndNulBytesAreHarmless) {
  StartLink();
  const QByteArray garbage[] = {
      QByteArray("\0\0\0\0", 4),
      ":",
      ":::",
      "@",
      "@tags-only",
      "@a=b :prefix-only",
      "001",
      ":srv 353",
      ":srv 352 a b",
      ":srv 315",
      "PRIVMSG",
      ":x PRIVMSG",
      ":x!y@z PRIVMSG #room",
      ":x JOIN",
      "\xff\xfe\xfd garbage \x80\x81",
      QByteArray("NICK \0zero", 10),
      "PING",
      "ERRORS and more",
      "12 34",
      ":x KICK #room",
      ":x NICK",
      ":x MODE #room +o",
      QByteArray(600, ' '),
      ":x CAP * LS :sasl",
      ":srv 433",
      ":srv 904",
  };
  for (const QByteArray& line : garbage) server_.Send(line);
  Welcome();
  for (const QByteArray& line : garbage) server_.Send(line);
  server_.Send(QByteArray(":zed!z@h PRIVMSG #room :with a ") + '\0' + QByteArray(" NUL inside"));
  server_.Send(":zed!z@h PRIVMSG #room :a proper line");
  EXPECT_TRUE(WaitUntil([&] { return room_.HasLine("<zed> a proper line"); }));
  EXPECT_TRUE(room_.HasLine("<zed> with a   NUL inside")) << room_.lines.join(u'\n').toStdString();
  EXPECT_TRUE(link_->Joined());
}

TEST_F(HostileServerTest, ASilentServerIsLeftAndTriedAgain) {
  settings_.limits.joinDeadline = 1000ms;
  StartLink();
  // Accepts and says nothing: the link gives up and comes back.
  EXPECT_TRUE(WaitUntil([&] { return room_.HasNote("not in the channel within"); }, 5s))
      << room_.Notes().toStdString();
  std::optional<RawPeer> again = listener_.Accept(5s);
  ASSERT_TRUE(again);
  server_.Adopt(std::move(*again));
  // Welcomes it, then falls silent: our PING finds it out.
  link_->Stop();
  settings_.limits.idleBeforePing = 500ms;
  settings_.limits.pingDeadline = 500ms;
  link_ = std::make_unique<TIrcLink>(room_, settings_);
  link_->Start();
  std::optional<RawPeer> third = listener_.Accept(5s);
  ASSERT_TRUE(third);
  server_ = IrcClient();
  server_.Adopt(std::move(*third));
  Welcome();
  EXPECT_TRUE(server_.WaitForPart("PING :kelvane", 5s));
  EXPECT_TRUE(WaitUntil([&] { return room_.HasNote("no answer from the server"); }, 5s))
      << room_.Notes().toStdString();
  EXPECT_FALSE(room_.Has("zed"));     // it left when the link did
  EXPECT_TRUE(listener_.Accept(5s));  // and the link comes back
}

TEST_F(HostileServerTest, TheRetryPauseGrowsUpToItsLongest) {
  settings_.limits.firstRetry = 100ms;
  settings_.limits.longestRetry = 800ms;
  // Nobody listens: every attempt is refused.
  settings_.target.port = FreePort();
  link_ = std::make_unique<TIrcLink>(room_, settings_);
  link_->Start();
  ASSERT_TRUE(WaitUntil([&] { return link_->Attempts() >= 7; }, 10s));
  QStringList pauses;
  for (const QString& note : room_.notes) {
    const qsizetype at = note.indexOf("next attempt in ");
    if (at >= 0) pauses.append(note.mid(at + 16));
  }
  ASSERT_GE(pauses.size(), 6);
  EXPECT_EQ(pauses.mid(0, 6), QStringList({"0.1 s", "0.2 s", "0.4 s", "0.8 s", "0.8 s", "0.8 s"}));
}

}  // namespace
