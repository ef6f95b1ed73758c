// Who the room lists of the channel: users by nick once identified, other Kelvane
// bridges never, their rooms' members by name from their answers and notices, each
// arrival followed by one departure and no ghost, whatever the order of events; of a
// channel of many, a few, and whoever speaks in place of whoever has not.
#include <gtest/gtest.h>

#include <memory>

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
  // people join a channel of plain users, who are identified at once.
  void Enter(TChannelPeople& people, const QStringList& nicks) {
    people.Entered();
    people.NamesReply(QStringList({"kv"}) + nicks);
    people.NamesEnd();
    people.WhoEnd("#room");
    Sent();
  }

  QString NamesQuestion() const { return FormCtcp(QString::fromUtf16(kNamesCtcp)); }

  void TearDown() override {
    EXPECT_TRUE(room_.faults.isEmpty()) << room_.faults.join(u'\n').toStdString();
  }

  // People with these limits, the pace to the room unlimited unless given.
  std::unique_ptr<TChannelPeople> People(const TPeopleLimits& limits,
                                         const TInflowLimits& inflow = Unpaced()) {
    auto people = std::make_unique<TChannelPeople>(
        room_, "#room", RoomWords(), [this](const QByteArray& line) { sent_.append(line); },
        [this] { return now_; }, [](std::chrono::milliseconds) {}, limits, inflow);
    people->SetOwnNick("kv");
    return people;
  }
  static TInflowLimits Unpaced() {
    TInflowLimits inflow;
    inflow.channel = {};
    inflow.nick = {};
    return inflow;
  }

  RecordingRoom room_;
  QList<QByteArray> sent_;
  std::chrono::milliseconds now_{0};
  TPeopleLimits limits_;
  std::unique_ptr<TChannelPeople> owned_ = People(limits_);
  TChannelPeople& people_ = *owned_;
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
  limits_.mostKnown = 5;
  limits_.mostMembersPerBridge = 3;
  limits_.mostHeldLines = 2;
  limits_.mostNameChars = 8;
  const std::unique_ptr<TChannelPeople> owned = People(limits_);
  TChannelPeople& people = *owned;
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
  EXPECT_EQ(room_.lines, QStringList({"<#room> (100 people are in #room; the room lists 50 of "
                                      "them: who spoke last, then who came first)",
                                      "<x1> from someone not listed"}));
  EXPECT_EQ(people.Count(), 101);
  people.LeaveAll();
  EXPECT_TRUE(room_.Present().isEmpty());
}

TEST_F(ChannelPeopleTest, AFewAreListedAndWhoeverSpeaksTakesThePlaceOfWhoeverHasNot) {
  limits_.mostListed = 3;
  const std::unique_ptr<TChannelPeople> owned = People(limits_);
  TChannelPeople& people = *owned;
  people.Entered();
  people.NamesReply({"kv", "a", "b", "c", "@op", "d"});
  people.NamesEnd();
  people.WhoEnd("#room");
  // Of those who have not spoken: a mode first, then who came first.
  EXPECT_EQ(room_.Present(), QStringList({"a", "b", "op"}));
  EXPECT_EQ(room_.lines, QStringList({"<#room> (5 people are in #room; the room lists 3 of "
                                      "them: who spoke last, then who came first)"}));
  now_ += 1s;
  people.ChannelText("d", "hello", false);  // listed now, in place of the last to come
  EXPECT_EQ(room_.Present(), QStringList({"a", "d", "op"}));
  now_ += 1s;
  people.ChannelText("zed", "from past the list", false);  // never seen: it spoke all the same
  EXPECT_EQ(room_.Present(), QStringList({"d", "op", "zed"}));
  now_ += 1s;
  people.ChannelText("op", "me too", false);
  EXPECT_EQ(room_.Present(), QStringList({"d", "op", "zed"}));
  // A storm of JOINs and PARTs of people who say nothing changes nobody's list.
  const qsizetype changes = room_.arrivals.size() + room_.departures.size();
  for (int i = 0; i < 500; ++i) people.Joined(QStringLiteral("j%1").arg(i));
  people.WhoEnd("#room");
  for (int i = 0; i < 500; ++i) people.Left(QStringLiteral("j%1").arg(i));
  EXPECT_EQ(room_.arrivals.size() + room_.departures.size(), changes);
  // A listed one leaves: who spoke last among the others takes the place.
  people.Left("zed");
  EXPECT_EQ(room_.Present(), QStringList({"a", "d", "op"}));
  EXPECT_EQ(room_.lines.size(), 4);  // every line relayed, listed or not
}

// Departures reach the room at its pace; a link that comes back first lists its people
// again without telling the room they left and came.
TEST_F(ChannelPeopleTest, AQuickReturnListsTheSameWithoutDeparturesAndArrivals) {
  const std::unique_ptr<TChannelPeople> owned = People(limits_, TInflowLimits{});
  TChannelPeople& people = *owned;
  Enter(people, {"carol", "dave", "erin"});
  for (int i = 0; i < 10 && room_.Present().size() < 3; ++i) {
    now_ += 400ms;
    people.Flow();
  }
  ASSERT_EQ(room_.Present(), QStringList({"carol", "dave", "erin"}));
  people.LeaveAll();                          // the link is lost...
  Enter(people, {"carol", "dave", "frank"});  // ...and back within a second
  for (int i = 0; i < 10; ++i) {
    now_ += 400ms;
    people.Flow();
  }
  EXPECT_EQ(room_.Present(), QStringList({"carol", "dave", "frank"}));
  EXPECT_EQ(room_.departures, QStringList({"erin"}));
  EXPECT_EQ(room_.arrivals, QStringList({"carol", "dave", "erin", "frank"}));
}

}  // namespace
