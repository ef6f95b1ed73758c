// Two rooms on two linked ngircd servers, one channel: each room's lines reach the other
// under the speaker's name within a second, each room lists the other's members (never
// the other bridge), arrivals close together are one notice that the other room reads,
// nothing loops, and a server killed and started again leaves no ghost in either room.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "IrcLink.h"
#include "IrcPeers.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

class IrcNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portA_ = FreePort();
    portB_ = FreePort();
    if (NgircdHost::Executable().empty())
      GTEST_SKIP() << "ngircd is not installed (bash scripts/install-deps.sh test)";
    ASSERT_TRUE(serverA_.Start(Config("a.test", portA_, "b.test", portB_, false)))
        << serverA_.problem;
    ASSERT_TRUE(serverB_.Start(Config("b.test", portB_, "a.test", portA_, true)))
        << serverB_.problem;
    // carol, on server B, shows in room A once the servers are linked.
    ASSERT_TRUE(carol_.Connect(portB_, "carol", "#room"));
    linkA_ = std::make_unique<TIrcLink>(roomA_, LinkSettings(portA_, "kv-a"));
    linkB_ = std::make_unique<TIrcLink>(roomB_, LinkSettings(portB_, "kv-b"));
    linkA_->RoomArrival("alice");
    linkB_->RoomArrival("bob");
    linkA_->Start();
    linkB_->Start();
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }, 20s))
        << "A: " << roomA_.Present().join(u',').toStdString()
        << " B: " << roomB_.Present().join(u',').toStdString() << "\n"
        << roomA_.Notes().toStdString() << "\n"
        << roomB_.Notes().toStdString();
  }

  void TearDown() override {
    if (linkA_) linkA_->Stop();
    if (linkB_) linkB_->Stop();
    EXPECT_TRUE(roomA_.faults.isEmpty()) << roomA_.faults.join(u'\n').toStdString();
    EXPECT_TRUE(roomB_.faults.isEmpty()) << roomB_.faults.join(u'\n').toStdString();
  }

  // A server of the network, linked to its peer (one of the two waits for the other).
  static NgircdConfig Config(const char* name, quint16 port, const char* peer, quint16 peerPort,
                             bool passive) {
    NgircdConfig config;
    config.name = name;
    config.port = port;
    config.connectRetry = 5;
    config.peers.push_back({peer, peerPort, passive});
    return config;
  }

  // Each room lists the other room's member and carol, nobody else.
  bool Settled() const {
    return linkA_->Joined() && linkB_->Joined() &&
           roomA_.Present() == QStringList({"bob", "carol"}) &&
           roomB_.Present() == QStringList({"alice", "carol"});
  }

  quint16 portA_ = 0, portB_ = 0;
  TestServer serverA_, serverB_;
  RecordingRoom roomA_, roomB_;
  IrcClient carol_;
  std::unique_ptr<TIrcLink> linkA_, linkB_;
};

TEST_F(IrcNetworkTest, EachRoomsLinesReachTheOtherUnderTheSpeakersNameWithinASecond) {
  // Joining cost both links a few seconds of their pace (JOIN, WHO, the names questions
  // and answers); a line of a settled link leaves at once.
  SpinFor(4s);
  QElapsedTimer timer;
  timer.start();
  linkA_->RoomLine("alice", "hello from A");
  ASSERT_TRUE(WaitUntil([&] { return roomB_.HasLine("<alice> hello from A"); }, 5s));
  const qint64 aToB = timer.elapsed();
  timer.restart();
  linkB_->RoomLine("bob", "and from B");
  ASSERT_TRUE(WaitUntil([&] { return roomA_.HasLine("<bob> and from B"); }, 5s));
  const qint64 bToA = timer.elapsed();
  std::printf("a line from room A to room B: %lld ms; back: %lld ms\n", (long long)aToB,
              (long long)bToA);
  EXPECT_LT(aToB, 1000);
  EXPECT_LT(bToA, 1000);

  carol_.Send("PRIVMSG #room :carol here");
  EXPECT_TRUE(WaitUntil([&] {
    return roomA_.HasLine("<carol> carol here") && roomB_.HasLine("<carol> carol here");
  }));
  // Nothing loops: each room got each line once, and never its own back.
  SpinFor(1500ms);
  EXPECT_EQ(roomA_.lines, QStringList({"<bob> and from B", "<carol> carol here"}));
  EXPECT_EQ(roomB_.lines, QStringList({"<alice> hello from A", "<carol> carol here"}));
  carol_.ReadFor(200ms);
  EXPECT_EQ(carol_.Texts("PRIVMSG", "#room"),
            QList<QByteArray>({"<alice> hello from A", "<bob> and from B"}));

  // A departure in one room is one in the other.
  linkA_->RoomDeparture("alice");
  EXPECT_TRUE(WaitUntil([&] { return roomB_.Present() == QStringList({"carol"}); }));
  linkA_->RoomArrival("dave");
  EXPECT_TRUE(WaitUntil([&] { return roomB_.Present() == QStringList({"carol", "dave"}); }));
  SpinFor(1500ms);  // the names answer that follows changes nothing
  EXPECT_EQ(roomB_.Present(), QStringList({"carol", "dave"}));
}

TEST_F(IrcNetworkTest, AServerKilledAndStartedAgainLeavesNoGhosts) {
  serverA_.host.Stop();
  // Room A is cut off: everybody leaves it. Room B loses room A's member, keeps carol.
  EXPECT_TRUE(WaitUntil([&] { return roomA_.Present().isEmpty(); }));
  EXPECT_TRUE(WaitUntil([&] { return roomB_.Present() == QStringList({"carol"}); }, 10s))
      << roomB_.Present().join(u',').toStdString();

  ASSERT_TRUE(serverA_.Start(Config("a.test", portA_, "b.test", portB_, false)))
      << serverA_.problem;
  ASSERT_TRUE(WaitUntil([&] { return Settled(); }, 30s))
      << "A: " << roomA_.Present().join(u',').toStdString()
      << " B: " << roomB_.Present().join(u',').toStdString() << "\n"
      << roomA_.Notes().toStdString();
  SpinFor(2s);  // late replies and answers change nothing
  EXPECT_EQ(roomA_.Present(), QStringList({"bob", "carol"}));
  EXPECT_EQ(roomB_.Present(), QStringList({"alice", "carol"}));

  linkA_->RoomLine("alice", "back again");
  EXPECT_TRUE(WaitUntil([&] { return roomB_.HasLine("<alice> back again"); }, 5s));
}

TEST_F(IrcNetworkTest, ArrivalsCloseTogetherAreOneNoticeThatTheOtherRoomReads) {
  SpinFor(3s);  // joining took the links' first seconds of pace
  carol_.ReadFor(200ms);
  carol_.lines.clear();
  for (const char* name : {"ann", "ben", "cat"}) linkA_->RoomArrival(name);
  linkA_->RoomDeparture("alice");
  const QStringList expected{"ann", "ben", "carol", "cat"};
  EXPECT_TRUE(WaitUntil([&] { return roomB_.Present() == expected; }, 15s))
      << roomB_.Present().join(u',').toStdString();
  carol_.ReadFor(500ms);
  EXPECT_EQ(carol_.Texts("NOTICE", "#room"),
            QList<QByteArray>({"Information: annさんが入室しました。 Information: benさんが入室し"
                               "ました。 Information: catさんが入室しました。 Information: "
                               "aliceさんが退室しました。"}));
  SpinFor(1500ms);  // the names answers that follow change nothing
  EXPECT_EQ(roomB_.Present(), expected);
}

}  // namespace
