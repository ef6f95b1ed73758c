// A hostile or broken IRC server, played by the test on a raw socket: endless lines, a
// line of megabytes without an end, garbage and NUL bytes, silence, a server that never
// reads, CTCP storms, a kick loop, texts and nicks that hide or turn text around. The link
// and the event loop go on, the room's lines go first, the link tries again where it
// should, and what it holds stays within its bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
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
           (limits.controlQueueLines + limits.roomQueueLines + limits.choreQueueLines) * 512 +
           limits.writeLow + 512;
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
  // And the room got the channel's pace of it, not the flood.
  const TInflowLimits& inflow = settings_.limits.inflow;
  EXPECT_LE(room_.lines.size(), inflow.channel.burst + inflow.channel.perSecond * 4);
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
  // After the first seconds of pace, which joining takes.
  settings_.limits.pingInterval = 2s;
  settings_.limits.pingDeadline = 1s;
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
  EXPECT_TRUE(WaitUntil([&] { return !room_.Has("zed"); }));  // it left when the link did
  EXPECT_TRUE(listener_.Accept(5s));                          // and the link comes back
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

TEST_F(HostileServerTest, ACtcpStormNeverHoldsUpTheRoomsLines) {
  StartLink();
  Welcome();
  // Ten CTCP questions a second from ten nicks, on and on.
  int asked = 0;
  QTimer storm;
  QObject::connect(&storm, &QTimer::timeout, [&] {
    server_.Send(":q" + QByteArray::number(asked % 10) + "!u@h PRIVMSG kv :\x01VERSION\x01");
    ++asked;
  });
  storm.start(100);
  server_.ReadFor(5s);
  QElapsedTimer timer;
  timer.start();
  link_->RoomLine("alice", "in the storm");
  ASSERT_TRUE(server_.WaitForPart("PRIVMSG #room :<alice> in the storm", 20s));
  std::printf("a room line in a CTCP storm reached the server after %lld ms\n",
              (long long)timer.elapsed());
  EXPECT_LT(timer.elapsed(), 1000);
  // A few questions were answered, the rest dropped, as IRC clients do.
  const qsizetype answered =
      std::count_if(server_.lines.begin(), server_.lines.end(),
                    [](const QByteArray& line) { return line.contains(" :\x01VERSION "); });
  const TRate all = settings_.limits.ctcpAnswers;
  std::printf("%d questions, %lld answered\n", asked, (long long)answered);
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, all.burst + all.perSecond * 7);
}

TEST_F(HostileServerTest, ARoomLineGoesBeforeTheArrivalsAndTheOtherBridgesQuestions) {
  StartLink();
  server_.Send(":srv 001 kv :Welcome");
  ASSERT_TRUE(server_.WaitForPart("JOIN #room"));
  server_.Send(":kv!k@h JOIN #room");
  server_.Send(":srv 353 kv = #room :kv zed kv-b");
  server_.Send(":srv 366 kv #room :End");
  server_.Send(":srv 352 kv #room b h srv kv-b H :0 Kelvane room bridge (kelvane-host)");
  server_.Send(":srv 315 kv #room :End");
  ASSERT_TRUE(WaitUntil([&] { return link_->Joined() && room_.Has("zed"); }));
  server_.ReadFor(3s);  // the link's first seconds of pace went to joining
  // Three arrivals in the room, and the other bridge asks for the names after each notice.
  for (const char* name : {"ann", "ben", "cat"}) {
    link_->RoomArrival(name);
    server_.Send(":kv-b!b@h PRIVMSG kv :\x01KELVANE-NAMES\x01");
  }
  QElapsedTimer timer;
  timer.start();
  link_->RoomLine("ann", "hello");
  ASSERT_TRUE(server_.WaitForPart("PRIVMSG #room :<ann> hello", 20s));
  std::printf("a room line after three arrivals reached the server after %lld ms\n",
              (long long)timer.elapsed());
  EXPECT_LT(timer.elapsed(), 1000);
}

// A server that keeps talking but never reads what the link sends: the link is left and
// tried again within its stated time.
TEST_F(HostileServerTest, AServerThatNeverReadsIsLeftWhileItTalks) {
  struct Case {
    const char* name;
    bool roomTalks;      // the room's lines fill what the server does not read
    const char* reason;  // in the note of the lost link
  };
  const Case cases[] = {
      {"our PING is never answered", false, "no answer from the server"},
      {"nothing of ours leaves", true, "nothing of ours has left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room_ = RecordingRoom();
    settings_ = LinkSettings(listener_.Port(), "kv");
    settings_.limits.pingInterval = 2s;
    settings_.limits.pingDeadline = 1s;
    if (c.roomTalks) {
      settings_.limits.pingInterval = 60s;
      settings_.limits.stallLimit = 2s;
      settings_.limits.pacing = TIrcPacing{1ms, 1000000, 1000ms, 0ms};
    }
    StartLink();
    // What the server's system takes for it is all it ever takes.
    const int small = 2048;
    ::setsockopt(server_.Peer()->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Welcome();
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout,
                     [&] { server_.Send(":zed!z@h PRIVMSG #room :still talking"); });
    talk.start(100);
    if (c.roomTalks) {
      for (int i = 0; i < 100; ++i) link_->RoomLine("alice", QString(400, u'x'));
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(WaitUntil([&] { return room_.HasNote(c.reason); }, 10s))
        << room_.Notes().toStdString();
    std::printf("%s: the link was left after %lld ms\n", c.name, (long long)timer.elapsed());
    if (c.roomTalks) {
      // What waits is counted in the system's queue too: more than Qt's buffer ever holds
      // (4 KiB and the line that passed it).
      const QRegularExpression waiting(QStringLiteral("\\((\\d+) bytes wait\\)"));
      const QRegularExpressionMatch match = waiting.match(room_.Notes());
      ASSERT_TRUE(match.hasMatch()) << room_.Notes().toStdString();
      EXPECT_GT(match.captured(1).toLongLong(), settings_.limits.writeLow + 512);
    }
    talk.stop();
    EXPECT_TRUE(listener_.Accept(5s));  // and tried again
    link_->Stop();
    server_ = IrcClient();
  }
}

TEST_F(HostileServerTest, TheRejoinPauseGrowsAcrossAKickLoop) {
  settings_.limits.firstRetry = 100ms;
  settings_.limits.longestRetry = 800ms;
  settings_.limits.stableLink = 300ms;
  StartLink();
  server_.Send(":srv 001 kv :Welcome");
  // Every JOIN is answered with a kick at once.
  for (int kick = 0; kick < 6; ++kick) {
    ASSERT_TRUE(server_.WaitForPart("JOIN #room", 5s)) << kick;
    server_.lines.clear();
    server_.Send(":kv!k@h JOIN #room");
    server_.Send(":op!o@h KICK #room kv :again");
  }
  QStringList pauses;
  for (const QString& note : room_.notes) {
    const qsizetype at = note.indexOf("joining again in ");
    if (at >= 0) pauses.append(note.mid(at + 17));
  }
  EXPECT_EQ(pauses.mid(0, 5), QStringList({"0.1 s", "0.2 s", "0.4 s", "0.8 s", "0.8 s"}))
      << room_.Notes().toStdString();
}

// Texts and nicks from IRC that hide, break or turn text around: C0 and C1 controls, as
// UTF-8 or through the Latin-1 reading, separators, bidirectional overrides and invisible
// characters become spaces; a TAB stays, as in the members' own text.
TEST_F(HostileServerTest, ControlAndFormatCharactersFromIrcBecomeSpaces) {
  StartLink();
  Welcome();
  struct Case {
    const char* name;
    QByteArray sent;
    QString shown;
  };
  const Case cases[] = {
      {"NEL as UTF-8",
       ":zed!z@h PRIVMSG #room :a\xc2\x85"
       "b",
       "<zed> a b"},
      {"CSI as UTF-8",
       ":zed!z@h PRIVMSG #room :a\xc2\x9b"
       "31mb",
       "<zed> a 31mb"},
      {"NEL and CSI read as Latin-1",
       ":zed!z@h PRIVMSG #room :caf\xe9 \x85\x9b"
       "x",
       "<zed> café   x"},
      {"right-to-left override",
       ":zed!z@h PRIVMSG #room :abc\xe2\x80\xae"
       "fed",
       "<zed> abc fed"},
      {"line separator and zero width space",
       ":zed!z@h PRIVMSG #room :a\xe2\x80\xa8"
       "b\xe2\x80\x8b"
       "c",
       "<zed> a b c"},
      {"a TAB stays", ":zed!z@h PRIVMSG #room :a\tb", "<zed> a\tb"},
      {"an action",
       ":zed!z@h PRIVMSG #room :\x01"
       "ACTION waves\xc2\x85\x01",
       "* zed waves "},
      {"an override in a nick", ":ev\xe2\x80\xaeil!u@h PRIVMSG #room :hi", "<ev il> hi"},
      {"a C1 control in a nick",
       ":ok\xc2\x9b"
       "ay!u@h PRIVMSG #room :hi",
       "<ok ay> hi"},
  };
  for (const Case& c : cases) server_.Send(c.sent);
  server_.Send(":zed!z@h PRIVMSG #room :last");
  ASSERT_TRUE(WaitUntil([&] { return room_.HasLine("<zed> last"); }));
  for (const Case& c : cases) {
    EXPECT_TRUE(room_.HasLine(c.shown)) << c.name << "\n" << room_.lines.join(u'\n').toStdString();
  }
  // A nick that turns text around arrives in the room without it.
  server_.Send(":mal\xe2\x80\xaeory!u@h JOIN #room");
  server_.Send(":srv 315 kv #room :End");
  EXPECT_TRUE(WaitUntil([&] { return room_.Has("mal ory"); }, 10s))
      << room_.Present().join(u',').toStdString();
}

TEST_F(HostileServerTest, ANickWithoutANickIsIgnored) {
  StartLink();
  Welcome();
  server_.Send(":zed!z@h NICK");
  server_.Send(":zed!z@h NICK :");
  server_.Send(":zed!z@h PRIVMSG #room :still zed");
  ASSERT_TRUE(WaitUntil([&] { return room_.HasLine("<zed> still zed"); }));
  SpinFor(300ms);
  EXPECT_EQ(room_.Present(), QStringList({"zed"}));
  EXPECT_FALSE(room_.arrivals.contains(QString()));
}

}  // namespace
