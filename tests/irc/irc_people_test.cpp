// Who the room lists of the channel: users by nick once identified, other Kelvane
// bridges never, their rooms' members by name from their answers and notices, each
// arrival followed by one departure and no ghost, whatever the order of events.
#include <gtest/gtest.h>

#include "BridgeWords.h"
#include "ChannelPeople.h"
#include "IrcMessage.h"
#include "IrcPeers.h"
#include "IrcText.h"

using namespace std::chrono_literals;

namespace {

const QString kBridge = QStringLiteral("Kelvane room bridge (kelvane-host)");

class ChannelPeopleTest : public ::testing::Test {
 protected:
  ChannelPeopleTest() { people_.SetOwnNick("kv"); }

  // What the people asked to send, one line each without CR LF, and forgets them.
  QList<QByteArray> Sent() {
    QList<QByteArray> lines;
    for (QByteArray line : sent_) lines.append(line.chopped(2));
    sent_.clear();
    return lines;
  }

  // We join a channel where nicks are (with their realnames).
  void Enter(const QList<std::pair<QString, QString>>& nicks) {
    people_.Entered();
    QStringList names = {"kv"};
    for (const auto& [nick, realname] : nicks) names.append("@" + nick);
    people_.NamesReply(names);
    people_.NamesEnd();
    EXPECT_EQ(Sent(), QList<QByteArray>({"WHO #room"}));
    EXPECT_TRUE(room_.Present().isEmpty());  // nobody before the WHO answers
    for (const auto& [nick, realname] : nicks) people_.WhoReply(nick, realname);
    people_.WhoEnd("#room");
  }

  QString NamesQuestion() const { return FormCtcp(QString::fromUtf16(kNamesCtcp)); }

  void TearDown() override {
    EXPECT_TRUE(room_.faults.isEmpty()) << room_.faults.join(u'\n').toStdString();
  }

  RecordingRoom room_;
  QList<QByteArray> sent_;
  std::chrono::milliseconds now_{0};
  TPeopleLimits limits_;
  TChannelPeople people_{room_, "#room", [this](const QByteArray& line) { sent_.append(line); },
                         [this] { return now_; }, limits_};
};

TEST_F(ChannelPeopleTest, UsersArriveByNickAndABridgeByItsRoomsMembers) {
  Enter({{"carol", "Carol"}, {"kv-b", kBridge}});
  EXPECT_EQ(room_.Present(), QStringList({"carol"}));
  EXPECT_EQ(Sent(), QList<QByteArray>({"PRIVMSG kv-b :" + NamesQuestion().toUtf8()}));
  EXPECT_TRUE(people_.IsBridge("KV-B"));

  people_.NamesAnswer("kv-b", "+ alice bob%20smith");
  EXPECT_EQ(room_.Present(), QStringList({"carol"}));  // nothing before the last line
  people_.NamesAnswer("kv-b", ". alice");
  EXPECT_EQ(room_.Present(), QStringList({"alice", "alice", "bob smith", "carol"}));

  // Its lines are relayed as they stand; a user's with the nick in front.
  people_.ChannelText("kv-b", "<alice> hi", false);
  people_.ChannelText("carol", "hello", false);
  people_.ChannelText("carol", "waves", true);
  EXPECT_EQ(room_.lines, QStringList({"<alice> hi", "<carol> hello", "* carol waves"}));

  // Notices change the list at once and ask again; the answer is the whole list.
  people_.ChannelNotice("kv-b", "Information: daveさんが入室しました。");
  people_.ChannelNotice("kv-b", "Information: aliceさんが退室しました。");
  people_.ChannelNotice("carol", "Information: malloryさんが入室しました。");  // not a bridge
  EXPECT_EQ(room_.Present(), QStringList({"alice", "bob smith", "carol", "dave"}));
  EXPECT_EQ(Sent().size(), 1);                             // one question at a time
  people_.NamesAnswer("kv-b", ". dave bob%20smith erin");  // the notice of erin is still on its way
  EXPECT_EQ(room_.Present(), QStringList({"bob smith", "carol", "dave", "erin"}));
  EXPECT_EQ(Sent().size(), 1);  // the list changed meanwhile: asked once more
  people_.NamesAnswer("kv-b", ". dave bob%20smith erin");
  EXPECT_EQ(room_.Present(), QStringList({"bob smith", "carol", "dave", "erin"}));
  people_.NamesAnswer("kv-b", ". mallory");  // unasked: ignored
  EXPECT_EQ(room_.Present(), QStringList({"bob smith", "carol", "dave", "erin"}));

  // The bridge leaves: its members with it.
  people_.Left("kv-b");
  EXPECT_EQ(room_.Present(), QStringList({"carol"}));
  people_.LeaveAll();
  EXPECT_TRUE(room_.Present().isEmpty());
  EXPECT_EQ(room_.arrivals.size(), room_.departures.size());
}

TEST_F(ChannelPeopleTest, AJoinerIsIdentifiedBeforeItIsListedOrRelayed) {
  Enter({{"carol", "Carol"}});
  people_.Joined("kv-c");
  EXPECT_EQ(Sent(), QList<QByteArray>({"WHO #room"}));
  people_.Joined("dave");  // meanwhile: the next WHO covers it
  EXPECT_TRUE(Sent().isEmpty());
  people_.ChannelText("kv-c", "<zoe> first line", false);
  people_.ChannelText("dave", "hello", false);
  EXPECT_TRUE(room_.lines.isEmpty());
  people_.WhoReply("kv-c", kBridge);
  EXPECT_EQ(room_.lines, QStringList({"<zoe> first line"}));  // never "<kv-c> <zoe> ..."
  people_.WhoEnd("#room");
  EXPECT_EQ(Sent(), QList<QByteArray>({"PRIVMSG kv-c :" + NamesQuestion().toUtf8(), "WHO #room"}));
  EXPECT_EQ(room_.Present(), QStringList({"carol"}));
  // dave's WHO never comes: after the deadline dave is a user, his line follows.
  now_ += limits_.identifyDeadline;
  people_.Tick();
  EXPECT_EQ(room_.Present(), QStringList({"carol", "dave"}));
  EXPECT_EQ(room_.lines, QStringList({"<zoe> first line", "<dave> hello"}));
  // An unanswered names question is asked again.
  Sent();
  now_ += limits_.answerDeadline;
  people_.Tick();
  EXPECT_EQ(Sent(), QList<QByteArray>({"PRIVMSG kv-c :" + NamesQuestion().toUtf8()}));
}

TEST_F(ChannelPeopleTest, NickChangesAndDeparturesNeverLeaveGhosts) {
  Enter({{"carol", "Carol"}, {"kv-b", kBridge}});
  people_.NamesAnswer("kv-b", ". alice");
  people_.NickChanged("carol", "carla");
  people_.NickChanged("kv-b", "kv-b2");  // a bridge's members stay
  EXPECT_EQ(room_.Present(), QStringList({"alice", "carla"}));
  people_.ChannelText("kv-b2", "<alice> still a bridge", false);
  EXPECT_EQ(room_.lines, QStringList({"<alice> still a bridge"}));
  people_.Left("CARLA");  // nicks fold case
  people_.Left("nobody");
  people_.Joined("kv");  // our own nick is never listed
  people_.Left("kv-b2");
  EXPECT_TRUE(room_.Present().isEmpty());
  people_.Joined("erin");
  people_.WhoEnd("#room");
  people_.ChannelText("erin", "bye", false);
  people_.Left("erin");
  EXPECT_TRUE(room_.Present().isEmpty());
  EXPECT_EQ(room_.departures, QStringList({"carol", "carla", "alice", "erin"}));
}

TEST_F(ChannelPeopleTest, WhatAServerMaySayIsBounded) {
  limits_.mostUsers = 5;
  limits_.mostMembersPerBridge = 3;
  limits_.mostHeldLines = 2;
  limits_.mostNameChars = 8;
  TChannelPeople people(
      room_, "#room", [this](const QByteArray& line) { sent_.append(line); },
      [this] { return now_; }, limits_);
  people.Entered();
  QStringList many;
  for (int i = 0; i < 100; ++i) many.append(QStringLiteral("n%1").arg(i));
  people.NamesReply(many);
  people.NamesEnd();
  people.WhoReply("n0", kBridge);
  people.WhoEnd("#room");
  EXPECT_EQ(people.Users(), 4);
  EXPECT_EQ(people.Bridges(), 1);
  people.NamesAnswer("n0", ". a b c d e f averyveryverylongname");
  EXPECT_EQ(room_.Present().size(), 4 + 3);
  EXPECT_TRUE(room_.Has("a"));
  people.Joined("x1");  // over the bound: never listed
  people.ChannelText("x1", "from someone not listed", false);
  EXPECT_EQ(room_.lines, QStringList({"<x1> from someone not listed"}));
  people.LeaveAll();
  EXPECT_TRUE(room_.Present().isEmpty());
}

}  // namespace
