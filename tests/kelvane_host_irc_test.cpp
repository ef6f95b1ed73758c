// kelvane-host with its room joined to an IRC channel on a real ngircd, end to end: plain
// members in a Shift_JIS room and a plain IRC client in a UTF-8 channel see each other's
// lines, names and comings and goings, converted exactly; a long line arrives whole in
// pieces; SIGTERM says QUIT. Two rooms on two linked servers are one conversation, and a
// server killed and started again leaves no ghost in either room. Against a scripted
// server, a channel that floods or holds thousands of people never holds up or ends the
// room's own members.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>

#include "BackgroundReader.h"
#include "HostProgram.h"
#include "IrcClient.h"
#include "PrintBytes.h"
#include "RawPeer.h"
#include "ScriptedIrcServer.h"
#include "TimedReads.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// Shift_JIS bytes and the same text in UTF-8, written out so that neither side's converter
// is trusted: "こんにちは", "日本語", and "ｱﾘｽ" in half-width katakana.
const QByteArray kHelloSjis("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");
const QByteArray kHelloUtf8("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf");
const QByteArray kJapaneseSjis("\x93\xfa\x96\x7b\x8c\xea");
const QByteArray kJapaneseUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
const QByteArray kAliceSjis("\xb1\xd8\xbd");
const QByteArray kAliceUtf8("\xef\xbd\xb1\xef\xbe\x98\xef\xbd\xbd");

// A plain member of a room, read on a thread of its own as a member's program reads: every
// read kept apart (the host spaces its messages, so each is one message), and the names its
// list would hold, kept by the "Enter:" and "Exit:" messages.
class Member {
 public:
  explicit Member(quint16 port, const QByteArray& name = {})
      : peer_(RawPeer::Connect(port)), reader_(std::make_unique<BackgroundReader>(peer_.Fd())) {
    if (!name.isEmpty()) peer_.Send("Enter:" + name);
  }
  void Send(const QByteArray& message) { peer_.Send(message); }
  QList<QByteArray> Messages() const { return reader_->Reads(); }
  // Waits until a message equal to `message` has come; false after the deadline.
  bool WaitFor(const QByteArray& message, std::chrono::milliseconds deadline = 10s) const {
    return WaitUntil([&] { return Messages().contains(message); }, deadline);
  }
  bool WaitForNames(const QList<QByteArray>& names, std::chrono::milliseconds deadline) const {
    return WaitUntil([&] { return Names() == names; }, deadline);
  }
  // The list as a member keeps it, sorted: an entry per "Enter:", the first one of the name
  // removed per "Exit:".
  QList<QByteArray> Names() const {
    QList<QByteArray> names;
    for (const QByteArray& message : Messages()) {
      if (message.startsWith("Enter:")) names.append(message.mid(6));
      if (message.startsWith("Exit:")) names.removeOne(message.mid(5));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Ended() const { return reader_->Ended(); }
  void Close() {
    reader_.reset();
    peer_.Close();
  }

 private:
  RawPeer peer_;
  std::unique_ptr<BackgroundReader> reader_;
};

bool Skip(std::string& why) {
  if (NgircdHost::Executable().empty()) {
    why = "ngircd is not installed (bash scripts/install-deps.sh test)";
    return true;
  }
  return false;
}

QStringList IrcArguments(quint16 ircPort, const char* nick, const char* encoding) {
  return {"--encoding", encoding, "--irc", QStringLiteral("irc://127.0.0.1:%1/room").arg(ircPort),
          "--irc-nick", nick};
}

// One ngircd, a channel user (carol) already in #room, and kelvane-host in Shift_JIS joined
// to it under the nick "kv".
class ShiftJisRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (Skip(why)) GTEST_SKIP() << why;
    NgircdConfig config;
    config.port = FreePort();
    ASSERT_TRUE(server_.Start(config)) << server_.problem;
    ASSERT_TRUE(carol_.Connect(config.port, "carol", "#room"));
    ASSERT_TRUE(host_.Start(IrcArguments(config.port, "kv", "shift_jis"))) << host_.Stderr().data();
    ASSERT_TRUE(carol_.WaitFor(
        [](const QByteArray& line) { return line.startsWith(":kv!") && line.contains(" JOIN "); },
        15s));
    // The bridge lists carol once it has seen she is no bridge.
    ASSERT_TRUE(
        WaitUntil([&] { return host_.Printed("Information: carolさんが入室しました。"); }, 15s))
        << host_.Stdout().data();
  }
  void TearDown() override {
    if (!host_.Ended()) {
      host_.Signal(SIGTERM);
      EXPECT_EQ(host_.WaitEnd(), 0);
    }
  }

  TestServer server_;
  IrcClient carol_;
  HostProgram host_;
};

TEST_F(ShiftJisRoom, LinesNamesAndComingsAndGoingsCrossBothWaysConvertedExactly) {
  // A member's roster holds the channel's user, never the bridge; its arrival is a notice.
  Member alice(host_.port);
  ASSERT_TRUE(alice.WaitFor("Enter:carol"));
  alice.Send("Enter:" + kAliceSjis);
  ASSERT_TRUE(alice.WaitFor("Enter:" + kAliceSjis));
  ASSERT_TRUE(
      carol_.WaitForPart("NOTICE #room :Information: " + kAliceUtf8 + "さんが入室しました。"));

  // The room's Shift_JIS reaches the channel as UTF-8, under the speaker's name.
  alice.Send("Message:" + kHelloSjis);
  ASSERT_TRUE(carol_.WaitForPart("PRIVMSG #room :<" + kAliceUtf8 + "> " + kHelloUtf8));

  // The channel's UTF-8 reaches every member in Shift_JIS; an action, a coloured line, and
  // a character that Shift_JIS cannot hold (its replacement mark).
  carol_.Send("PRIVMSG #room :" + kJapaneseUtf8);
  carol_.Send(
      "PRIVMSG #room :\x01"
      "ACTION waves\x01");
  carol_.Send(
      "PRIVMSG #room :\x02\x03"
      "04,01red\x03\x0f and plain");
  carol_.Send("PRIVMSG #room :smile \xf0\x9f\x98\x80");
  EXPECT_TRUE(alice.WaitFor("Message:<carol> " + kJapaneseSjis));
  EXPECT_TRUE(alice.WaitFor("Message:* carol waves"));
  EXPECT_TRUE(alice.WaitFor("Message:<carol> red and plain"));
  EXPECT_TRUE(alice.WaitFor("Message:<carol> smile ?"));
  EXPECT_TRUE(host_.Printed("<carol> " + QByteArray(kJapaneseUtf8)));

  // Joins, nick changes, parts, kicks and quits in the channel are arrivals and departures.
  IrcClient dave, erin;
  ASSERT_TRUE(dave.Connect(server_.host.Config().port, "dave", "#room"));
  EXPECT_TRUE(alice.WaitFor("Enter:dave"));
  dave.Send("NICK daniel");
  EXPECT_TRUE(alice.WaitFor("Exit:dave"));
  EXPECT_TRUE(alice.WaitFor("Enter:daniel"));
  dave.Send("PART #room :bye");
  EXPECT_TRUE(alice.WaitFor("Exit:daniel"));
  ASSERT_TRUE(erin.Connect(server_.host.Config().port, "erin", "#room"));
  EXPECT_TRUE(alice.WaitFor("Enter:erin"));
  carol_.Send("KICK #room erin :out");  // carol made the channel: she may
  EXPECT_TRUE(alice.WaitFor("Exit:erin"));
  ASSERT_TRUE(dave.Connect(server_.host.Config().port, "frank", "#room"));
  EXPECT_TRUE(alice.WaitFor("Enter:frank"));
  dave.Send("QUIT :gone");
  EXPECT_TRUE(alice.WaitFor("Exit:frank"));
  SpinFor(500ms);
  EXPECT_EQ(alice.Names(), QList<QByteArray>({"carol", kAliceSjis}));
  for (const QByteArray& message : alice.Messages()) {
    EXPECT_FALSE(message.contains("kv")) << message.toStdString();  // the bridge is never listed
  }

  // A member's departure is a notice too.
  alice.Close();
  EXPECT_TRUE(
      carol_.WaitForPart("NOTICE #room :Information: " + kAliceUtf8 + "さんが退室しました。"));
}

TEST_F(ShiftJisRoom, ALongLineArrivesWholeInPiecesEachWithTheName) {
  Member bob(host_.port, "bob");
  ASSERT_TRUE(bob.WaitFor("Enter:bob"));
  // 2,000 bytes: Shift_JIS Japanese and ASCII, so that a cut could fall inside a character.
  QByteArray sjis, utf8;
  for (int i = 0; sjis.size() < 2000; ++i) {
    sjis += " " + kJapaneseSjis + " " + QByteArray::number(i);
    utf8 += " " + kJapaneseUtf8 + " " + QByteArray::number(i);
  }
  sjis.remove(0, 1);  // no space at either end: a server takes those off a line
  utf8.remove(0, 1);
  bob.Send("Message:" + sjis);
  ASSERT_TRUE(carol_.WaitFor(
      [&](const QByteArray&) {
        QByteArray joined;
        for (const QByteArray& text : carol_.Texts("PRIVMSG", "#room")) {
          if (!text.startsWith("<bob> ")) return false;
          joined += text.mid(6);
        }
        return joined == utf8;
      },
      20s))
      << carol_.Texts("PRIVMSG", "#room").join('|').toStdString();
  for (const QByteArray& line : carol_.lines) EXPECT_LE(line.size() + 2, 512);
  EXPECT_GT(carol_.Texts("PRIVMSG", "#room").size(), 3);
}

TEST_F(ShiftJisRoom, SigtermSaysQuitToTheChannelAndEndsWithStatusZero) {
  Member bob(host_.port, "bob");
  ASSERT_TRUE(bob.WaitFor("Enter:bob"));
  host_.Signal(SIGTERM);
  EXPECT_EQ(host_.WaitEnd(), 0);
  EXPECT_TRUE(carol_.WaitFor(
      [](const QByteArray& line) { return line.startsWith(":kv!") && line.contains(" QUIT "); },
      5s));
  EXPECT_TRUE(WaitUntil([&] { return bob.Ended(); }));
}

// Two ngircd servers linked to each other, one channel, a room on each: room A's member
// alice and room B's member bob see each other as members of one room.
class TwoRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (Skip(why)) GTEST_SKIP() << why;
    portA_ = FreePort();
    portB_ = FreePort();
    ASSERT_TRUE(serverA_.Start(Config("a.test", portA_, "b.test", portB_, false)))
        << serverA_.problem;
    ASSERT_TRUE(serverB_.Start(Config("b.test", portB_, "a.test", portA_, true)))
        << serverB_.problem;
    ASSERT_TRUE(hostA_.Start(IrcArguments(portA_, "kv-a", "utf-8"))) << hostA_.Stderr().data();
    ASSERT_TRUE(hostB_.Start(IrcArguments(portB_, "kv-b", "utf-8"))) << hostB_.Stderr().data();
    alice_ = std::make_unique<Member>(hostA_.port, "alice");
    bob_ = std::make_unique<Member>(hostB_.port, "bob");
    ASSERT_TRUE(Settled(30s)) << Lists();
  }
  void TearDown() override {
    for (HostProgram* host : {&hostA_, &hostB_}) {
      if (host->Ended()) continue;
      host->Signal(SIGTERM);
      EXPECT_EQ(host->WaitEnd(), 0);
    }
  }

  static NgircdConfig Config(const char* name, quint16 port, const char* peer, quint16 peerPort,
                             bool passive) {
    NgircdConfig config;
    config.name = name;
    config.port = port;
    config.connectRetry = 5;
    config.peers.push_back({peer, peerPort, passive});
    return config;
  }
  // Each member lists itself and the other room's member: nobody else, nobody twice.
  bool Settled(std::chrono::milliseconds deadline) {
    const QList<QByteArray> both{"alice", "bob"};
    return WaitUntil([&] { return alice_->Names() == both && bob_->Names() == both; }, deadline);
  }
  std::string Lists() const {
    auto join = [](const QList<QByteArray>& names) { return names.join(',').toStdString(); };
    return "alice lists " + join(alice_->Names()) + ", bob lists " + join(bob_->Names());
  }

  quint16 portA_ = 0, portB_ = 0;
  TestServer serverA_, serverB_;
  HostProgram hostA_, hostB_;
  std::unique_ptr<Member> alice_, bob_;
};

TEST_F(TwoRooms, AreOneConversationAndAServerStartedAgainLeavesNoGhosts) {
  SpinFor(3s);  // the links' first seconds of pace go to joining (JOIN, WHO, names)
  QElapsedTimer timer;
  timer.start();
  alice_->Send("Message:hello from A");
  ASSERT_TRUE(bob_->WaitFor("Message:<alice> hello from A", 5s));
  const qint64 aToB = timer.elapsed();
  timer.restart();
  bob_->Send("Message:and from B");
  ASSERT_TRUE(alice_->WaitFor("Message:<bob> and from B", 5s));
  const qint64 bToA = timer.elapsed();
  std::printf("a member's line from room A to room B: %lld ms; back: %lld ms\n", (long long)aToB,
              (long long)bToA);
  EXPECT_LT(aToB, 1000);
  EXPECT_LT(bToA, 1000);

  // Server B vanishes: each room loses the other's member, once.
  serverB_.host.Stop();
  ASSERT_TRUE(alice_->WaitForNames({"alice"}, 15s)) << Lists();
  ASSERT_TRUE(bob_->WaitForNames({"bob"}, 15s)) << Lists();
  // It comes back: the link of room B returns, the servers link again, and each room lists the
  // other's member again, once.
  ASSERT_TRUE(serverB_.Start(Config("b.test", portB_, "a.test", portA_, true))) << serverB_.problem;
  ASSERT_TRUE(Settled(60s)) << Lists();
  SpinFor(2s);  // late answers change nothing
  EXPECT_TRUE(Settled(0ms)) << Lists();
  // Every message came alone: nothing merged on the way to a member.
  for (const Member* member : {alice_.get(), bob_.get()}) {
    for (const QByteArray& message : member->Messages()) {
      EXPECT_FALSE(message.indexOf("Enter:", 1) >= 0 || message.indexOf("Exit:", 1) >= 0 ||
                   message.indexOf("Message:", 1) >= 0)
          << message.toStdString();
    }
  }
  bob_->Send("Message:back again");
  EXPECT_TRUE(alice_->WaitFor("Message:<bob> back again", 10s));
}

// kelvane-host in UTF-8 linked to a scripted server's #room as "kv", and members who read
// with the time of each read (every read must be one message).
class ScriptedChannel : public ::testing::Test {
 protected:
  using Clock = TimedReads::Clock;
  struct Said {
    int from;  // the member who said it
    QByteArray message;
    Clock::time_point at;
  };

  void SetUp() override {
    ASSERT_TRUE(host_.Start({"--encoding", "utf-8", "--irc",
                             QStringLiteral("irc://127.0.0.1:%1/room").arg(server_.Port()),
                             "--irc-nick", "kv"}))
        << host_.Stderr().data();
    ASSERT_TRUE(server_.Accept());
  }
  void TearDown() override {
    if (!host_.Ended()) {
      host_.Signal(SIGTERM);
      EXPECT_EQ(host_.WaitEnd(), 0);
    }
  }

  // A member named name, listed once its own "Enter:" has come back.
  int Join(const QByteArray& name) {
    members_.push_back(std::make_unique<RawPeer>(RawPeer::Connect(host_.port)));
    const int index = reads_.Add(members_.back()->Fd());
    members_.back()->Send("Enter:" + name);
    EXPECT_TRUE(WaitUntil([&] { return Messages(index).contains("Enter:" + name); }));
    return index;
  }
  void Say(int member, const QByteArray& line) {
    said_.push_back({member, "Message:<" + Name(member) + "> " + line, Clock::now()});
    members_[size_t(member)]->Send("Message:" + line);
  }
  QByteArray Name(int member) const { return names_.value(member); }
  QList<QByteArray> Messages(int member) const {
    QList<QByteArray> messages;
    for (const TimedReads::Read& read : reads_.Of(member)) messages.append(read.bytes);
    return messages;
  }
  // The list a member keeps by its "Enter:" and "Exit:" messages, sorted.
  QList<QByteArray> Names(int member) const {
    QList<QByteArray> names;
    for (const QByteArray& message : Messages(member)) {
      if (message.startsWith("Enter:")) names.append(message.mid(6));
      if (message.startsWith("Exit:")) names.removeOne(message.mid(5));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every line said reached every other member alone in a read, within `most`: the
  // faults, one each.
  QStringList LateOrLost(std::chrono::milliseconds most) const {
    QStringList faults;
    for (const Said& said : said_) {
      for (int member = 0; member < int(members_.size()); ++member) {
        if (member == said.from) continue;
        const std::vector<TimedReads::Read> reads = reads_.Of(member);
        const auto read = std::find_if(reads.begin(), reads.end(),
                                       [&](const auto& r) { return r.bytes == said.message; });
        if (read == reads.end()) {
          faults.append(QStringLiteral("%1 never got %2").arg(member).arg(said.message));
        } else if (read->at - said.at > most) {
          faults.append(
              QStringLiteral("%1 got %2 after %3 ms")
                  .arg(member)
                  .arg(said.message)
                  .arg(std::chrono::duration_cast<std::chrono::milliseconds>(read->at - said.at)
                           .count()));
        }
      }
    }
    return faults;
  }
  // Reads that held more than one message.
  QStringList Merged(int member) const {
    QStringList merged;
    for (const QByteArray& message : Messages(member)) {
      if (SplitAtCommandWords(message).size() > 1) merged.append(QString::fromUtf8(message));
    }
    return merged;
  }
  long HostResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(host_.Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

  ScriptedIrcServer server_;
  HostProgram host_;
  TimedReads reads_;
  std::vector<std::unique_ptr<RawPeer>> members_;
  QMap<int, QByteArray> names_;
  std::vector<Said> said_;
};

TEST_F(ScriptedChannel, AChannelFloodNeitherEndsNorHoldsUpTheMembers) {
  ASSERT_TRUE(server_.Welcome("kv", "#room", {"kv", "zed"}));
  ASSERT_TRUE(WaitUntil([&] { return host_.Printed("Information: zedさんが入室しました。"); }))
      << host_.Stdout().data();
  names_ = {{0, "alice"}, {1, "bob"}};
  ASSERT_EQ(Join("alice"), 0);
  ASSERT_EQ(Join("bob"), 1);
  const long before = HostResidentKiB();
  long most = before;

  // 3,000 lines a second for 10 s, from 500 nicks, while alice and bob talk.
  server_.StartFlood(
      [](int i) {
        return ":n" + QByteArray::number(i % 500) + "!u@h PRIVMSG #room :flood " +
               QByteArray::number(i);
      },
      3000, 10s);
  QElapsedTimer talk;
  talk.start();
  for (int i = 0; talk.elapsed() < 10000; ++i) {
    Say(i % 2, "line " + QByteArray::number(i));
    SpinFor(650ms);  // the members' own pace
    most = std::max(most, HostResidentKiB());
  }
  const int flooded = server_.JoinFlood();

  // Once the flood is over the room hears, once, how many of its lines were dropped.
  const QRegularExpression droppedWords(
      QStringLiteral("^Message:<#room> \\((\\d+) lines of #room were dropped"));
  auto drops = [&](int member) {
    QList<int> counts;
    for (const QByteArray& message : Messages(member)) {
      const QRegularExpressionMatch match = droppedWords.match(QString::fromUtf8(message));
      if (match.hasMatch()) counts.append(match.captured(1).toInt());
    }
    return counts;
  };
  EXPECT_TRUE(WaitUntil([&] { return !drops(0).isEmpty() && !drops(1).isEmpty(); }, 20s))
      << host_.Stdout().right(2000).data();
  SpinFor(2s);
  for (int member : {0, 1}) {
    EXPECT_EQ(drops(member).size(), 1) << member;
    const QList<QByteArray> messages = Messages(member);
    const qsizetype relayed =
        std::count_if(messages.begin(), messages.end(),
                      [](const QByteArray& message) { return message.startsWith("Message:<n"); });
    std::printf("%s: %lld of the %d flooding lines relayed, %d told as dropped\n",
                Name(member).data(), (long long)relayed, flooded, drops(member).value(0));
    EXPECT_EQ(relayed + drops(member).value(0), flooded);
    EXPECT_TRUE(Merged(member).isEmpty()) << Merged(member).join(u'\n').toStdString();
    EXPECT_FALSE(reads_.Ended(member));
  }
  EXPECT_TRUE(LateOrLost(1s).isEmpty()) << LateOrLost(1s).join(u'\n').toStdString();
  EXPECT_FALSE(host_.Stderr().contains("Can't broadcast")) << host_.Stderr().data();
  std::printf("the host's memory grew by %ld KiB\n", most - before);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator holds on to freed memory for a while: its figure says nothing.
#else
  EXPECT_LT(most - before, 16 * 1024);
#endif
}

TEST_F(ScriptedChannel, AChannelOfThousandsStaysOutOfTheRostersWay) {
  names_ = {{0, "alice"}, {1, "bob"}, {2, "carol"}};
  ASSERT_EQ(Join("alice"), 0);
  ASSERT_EQ(Join("bob"), 1);
  // 20,000 people in the channel, then 5,000 more come in a storm of JOINs.
  QList<QByteArray> nicks{"kv"};
  for (int i = 0; i < 20000; ++i) nicks.append("u" + QByteArray::number(i));
  ASSERT_TRUE(server_.Welcome("kv", "#room", nicks));
  server_.StartFlood([](int i) { return ":j" + QByteArray::number(i) + "!u@h JOIN #room"; }, 5000,
                     1s);
  // The members' lines go on meanwhile, each to the other within a second.
  for (int i = 0; i < 10; ++i) {
    Say(i % 2, "line " + QByteArray::number(i));
    SpinFor(1s);
  }
  server_.JoinFlood();
  EXPECT_TRUE(LateOrLost(1s).isEmpty()) << LateOrLost(1s).join(u'\n').toStdString();
  EXPECT_TRUE(WaitUntil([&] {
    for (const QByteArray& message : Messages(0))
      if (message.contains("20000 people are in #room")) return true;
    return false;
  }));

  // Once the list has settled, a newcomer's roster is the members and a few of the channel.
  QList<QByteArray> settled;
  QElapsedTimer unchanged;
  unchanged.start();
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (Names(0) != settled) {
          settled = Names(0);
          unchanged.restart();
        }
        return unchanged.elapsed() > 3000 && settled.size() > 2;
      },
      60s));
  EXPECT_LE(settled.size(), 2 + 50);
  const auto deadline = std::chrono::milliseconds((2 + 50) * 100 + 1000);
  QElapsedTimer roster;
  roster.start();
  members_.push_back(std::make_unique<RawPeer>(RawPeer::Connect(host_.port)));
  ASSERT_EQ(reads_.Add(members_.back()->Fd()), 2);
  EXPECT_TRUE(WaitUntil([&] { return Names(2) == settled; }, deadline + 5s));
  std::printf("a newcomer's roster of %lld names came in %lld ms\n", (long long)settled.size(),
              (long long)roster.elapsed());
  EXPECT_LT(roster.elapsed(), deadline.count());
  EXPECT_TRUE(Merged(2).isEmpty());
}

}  // namespace
