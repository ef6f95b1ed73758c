// kelvane-host with its room joined to an IRC channel on a real ngircd, end to end: plain
// members in a Shift_JIS room and a plain IRC client in a UTF-8 channel see each other's
// lines, names and comings and goings, converted exactly; a long line arrives whole in
// pieces; SIGTERM says QUIT. Two rooms on two linked servers are one conversation, and a
// server killed and started again leaves no ghost in either room.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <memory>

#include "BackgroundReader.h"
#include "HostProgram.h"
#include "IrcClient.h"
#include "PrintBytes.h"
#include "RawPeer.h"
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

}  // namespace
