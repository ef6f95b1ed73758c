#include <gtest/gtest.h>
#include <poll.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "HostSide.h"
#include "Hub.h"
#include "PrintBytes.h"
#include "RawPeer.h"
#include "RecordingWindow.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

const QByteArray kConnected = "Connected from Client: localhost(127.0.0.1)";
const QByteArray kDisconnected = "Disconnected from Client: localhost(127.0.0.1)";

// A byte string literal with every byte kept, NULs included.
template <size_t N>
QByteArray Bytes(const char (&text)[N]) {
  return QByteArray(text, N - 1);
}

// Runs work the way the application runs an event handler (inside its event delivery),
// so that a nested event loop treats what work leaves behind as it would in the program.
void AsEvent(const std::function<void()>& work) {
  struct Runner : QObject {
    std::function<void()> work;
    bool event(QEvent* event) override {
      if (event->type() != QEvent::User) return QObject::event(event);
      work();
      return true;
    }
  } runner;
  runner.work = work;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&runner, &event);
}

class HostSideTest : public ::testing::Test {
 protected:
  RawPeer Join() { return hub.Join(); }
  RawPeer Announce(const QByteArray& name) { return hub.Announce(name); }
  std::vector<RawPeer> Gather(std::initializer_list<QByteArray> members) {
    return hub.Gather(members);
  }
  QList<QByteArray> Captions() const { return hub.Names(); }

  Hub hub;
  RecordingWindow& window = hub.window;
  THostSide& host = hub.host;
};

TEST_F(HostSideTest, ListensAndRelaysWithTheSendersNameToAllButTheSender) {
  EXPECT_EQ(window.LastStatus(), TStatus::Listening);
  std::vector<RawPeer> members = Gather({"Alice", "Bob", "Carol"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  RawPeer& carol = members[2];

  bob.Send("Message:hello: world");
  EXPECT_EQ(alice.ReadOnce(), "Message:<Bob> hello: world");
  EXPECT_EQ(carol.ReadOnce(), "Message:<Bob> hello: world");
  EXPECT_TRUE(bob.Silent(200ms));
  EXPECT_EQ(window.log.back(), "<Bob> hello: world");
}

TEST_F(HostSideTest, NewcomerGetsTheRosterInListOrderThenEveryoneGetsItsEcho) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];

  RawPeer carol = Join();
  EXPECT_EQ(window.log.back(), kConnected);
  EXPECT_EQ(window.log.count(kConnected), 3);
  EXPECT_EQ(window.beeps, 3);
  EXPECT_EQ(window.connectionCount, 3);
  // One read per name (the messages are spaced), and never the newcomer's own.
  EXPECT_EQ(carol.ReadOnce(), "Enter:Alice");
  EXPECT_EQ(carol.ReadOnce(), "Enter:Bob");
  EXPECT_TRUE(carol.Silent(200ms));

  carol.Send("Enter:Carol");
  EXPECT_EQ(carol.ReadOnce(), "Enter:Carol");
  EXPECT_EQ(alice.ReadOnce(), "Enter:Carol");
  EXPECT_EQ(bob.ReadOnce(), "Enter:Carol");
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(window.log.back(), "Information: Carolさんが入室しました。");
  EXPECT_TRUE(alice.Silent(200ms));
  EXPECT_TRUE(window.errors.isEmpty());
}

TEST_F(HostSideTest, LinesOfAMemberWithoutANameAreDroppedAndItsDepartureIsNotAnnounced) {
  RawPeer alice = Announce("Alice");
  RawPeer ghost = Join();  // never announces itself
  EXPECT_EQ(ghost.ReadOnce(), "Enter:Alice");
  RawPeer nobody = Join();
  EXPECT_EQ(nobody.ReadOnce(), "Enter:Alice");
  nobody.Send("Enter:");  // announces an empty name
  EXPECT_EQ(nobody.ReadOnce(), "Enter:");
  EXPECT_EQ(alice.ReadOnce(), "Enter:");
  EXPECT_EQ(ghost.ReadOnce(), "Enter:");
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", ""}));

  const QList<QByteArray> logBefore = window.log;
  ghost.Send("Message:boo");
  nobody.Send("Message:hey");
  EXPECT_TRUE(alice.Silent(300ms));
  EXPECT_TRUE(ghost.Silent(50ms));
  EXPECT_TRUE(nobody.Silent(50ms));
  EXPECT_EQ(window.log, logBefore);

  nobody.Close();
  EXPECT_TRUE(WaitUntil([&] { return window.connectionCount == 2; }));
  EXPECT_EQ(Captions(), QList<QByteArray>{"Alice"});
  EXPECT_EQ(window.log.mid(logBefore.size()), QList<QByteArray>{kDisconnected});
  EXPECT_TRUE(alice.Silent(200ms));
  EXPECT_TRUE(ghost.Silent(50ms));
}

TEST_F(HostSideTest, DepartureIsAnnouncedToTheOthersLoggedAndUncounted) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  EXPECT_EQ(window.connectionCount, 2);

  bob.Send("Exit:Bob");  // a member's own "Exit:" changes nothing on the host
  EXPECT_TRUE(alice.Silent(250ms));
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Bob"}));

  const qsizetype logged = window.log.size();
  bob.Close();
  EXPECT_EQ(alice.ReadOnce(), "Exit:Bob");
  EXPECT_EQ(Captions(), QList<QByteArray>{"Alice"});
  EXPECT_EQ(window.log.mid(logged),
            (QList<QByteArray>{"Information: Bobさんが退室しました。", kDisconnected}));
  EXPECT_EQ(window.connectionCount, 1);
  EXPECT_TRUE(alice.Silent(200ms));
  EXPECT_TRUE(window.errors.isEmpty());
  EXPECT_TRUE(window.failures.isEmpty());
}

TEST_F(HostSideTest, HostLineGoesToEveryMemberAndBareIntoItsOwnLogButNowhereWithoutMembers) {
  EXPECT_FALSE(host.SendLine("Host", "alone"));  // the line stays in the box
  EXPECT_TRUE(window.log.isEmpty());

  RawPeer alice = Announce("Alice");
  RawPeer ghost = Join();  // counted without a name: still gets the host's lines
  EXPECT_EQ(ghost.ReadOnce(), "Enter:Alice");
  EXPECT_FALSE(host.SendLine("Host", ""));
  EXPECT_TRUE(host.SendLine("Host", "hi: all"));
  EXPECT_EQ(alice.ReadOnce(), "Message:<Host> hi: all");
  EXPECT_EQ(ghost.ReadOnce(), "Message:<Host> hi: all");
  EXPECT_EQ(window.log.back(), "hi: all");
  EXPECT_TRUE(host.SendLine("", "no name"));  // nothing checks the host's name
  EXPECT_EQ(alice.ReadOnce(), "Message:<> no name");
  EXPECT_TRUE(window.errors.isEmpty());
}

TEST_F(HostSideTest, RelayAndHostLineReturnAtOnceWhileEachMembersMessagesStaySpaced) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob", "Carol", "Dave"});
  EXPECT_TRUE(members[0].Silent(150ms));
  const int aliceEnd = OtherEndFd(members[0]);
  members[0].Send("Message:one");
  ASSERT_TRUE(KernelReports(aliceEnd, POLLIN));

  QElapsedTimer clock;
  clock.start();
  host.ServerSockClientRead(host.ServerSock().Connections(0));  // Alice's read event
  host.SendLine("Host", "two");
  // Well under a pause of 100 ms per member: the window was never held.
  EXPECT_LT(clock.elapsed(), 200);

  const QList<QByteArray> both{"Message:<Alice> one", "Message:<Host> two"};
  EXPECT_EQ(ReadEach({&members[0], &members[1], &members[2], &members[3]}, {1, 2, 2, 2}),
            (std::vector<QList<QByteArray>>{{"Message:<Host> two"}, both, both, both}));
  EXPECT_GE(clock.elapsed(), 100);  // each member's second message waited its turn
}

TEST_F(HostSideTest, MemberResetInTheMiddleOfABroadcastLeavesOnceWhileTheLoopGoesOn) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob", "Carol"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  RawPeer& carol = members[2];
  EXPECT_TRUE(alice.Silent(150ms));  // every connection may send at once again

  QList<QByteArray> listedAtError;
  window.onError = [&](const QByteArray&) { listedAtError = Captions(); };
  const int aliceEnd = OtherEndFd(alice);
  const int bobEnd = OtherEndFd(bob);
  bob.Reset();
  ASSERT_TRUE(KernelReports(bobEnd, POLLERR | POLLHUP));
  alice.Send("Message:hi");
  ASSERT_TRUE(KernelReports(aliceEnd, POLLIN));
  // Alice's read event, handled before the event loop has seen Bob's reset: the relay
  // finds it when it sends to Bob.
  host.ServerSockClientRead(host.ServerSock().Connections(0));

  EXPECT_EQ(window.errors, QList<QByteArray>{"Can't broadcast a message"});
  EXPECT_EQ(listedAtError, (QList<QByteArray>{"Alice", "Carol"}));  // left before the box
  // The loop went on after the failure; Carol gets the line and Bob's departure in the
  // order they were posted.
  EXPECT_EQ(ReadEach({&alice, &carol}, {1, 2}),
            (std::vector<QList<QByteArray>>{{"Exit:Bob"}, {"Message:<Alice> hi", "Exit:Bob"}}));
  EXPECT_TRUE(alice.Silent(300ms));
  EXPECT_TRUE(carol.Silent(50ms));
  EXPECT_EQ(window.log.count("<Alice> hi"), 1);
  EXPECT_EQ(window.log.count("Information: Bobさんが退室しました。"), 1);
  EXPECT_EQ(window.log.count(kDisconnected), 1);
  EXPECT_EQ(window.connectionCount, 2);
  EXPECT_EQ(window.errors.size(), 1);
  EXPECT_TRUE(window.failures.isEmpty());
}

TEST_F(HostSideTest, EventsRunWhileTheBoxIsOpenAndTheBroadcastKeepsItsPlace) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob", "Carol"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  RawPeer& carol = members[2];
  EXPECT_TRUE(alice.Silent(150ms));

  // The box runs a nested event loop, as the real one does.
  window.onError = [](const QByteArray&) {
    QEventLoop box;
    QTimer::singleShot(250, &box, &QEventLoop::quit);
    box.exec();
  };
  const int aliceEnd = OtherEndFd(alice);
  const int bobEnd = OtherEndFd(bob);
  const int carolEnd = OtherEndFd(carol);
  bob.Reset();
  ASSERT_TRUE(KernelReports(bobEnd, POLLERR | POLLHUP));
  carol.Send("Message:meanwhile");  // handled while the box is open
  alice.Send("Message:hi");
  ASSERT_TRUE(KernelReports(carolEnd, POLLIN));
  ASSERT_TRUE(KernelReports(aliceEnd, POLLIN));
  AsEvent([&] { host.ServerSockClientRead(host.ServerSock().Connections(0)); });

  EXPECT_EQ(window.errors, QList<QByteArray>{"Can't broadcast a message"});
  // (Read after the box closed, so each member's two messages are read together; each
  // in the order they were posted.)
  const QByteArray toAlice = "Exit:BobMessage:<Carol> meanwhile";
  const QByteArray toCarol = "Message:<Alice> hiExit:Bob";
  EXPECT_EQ(alice.ReadExactly(toAlice.size()), toAlice);
  EXPECT_EQ(carol.ReadExactly(toCarol.size()), toCarol);
  EXPECT_TRUE(alice.Silent(200ms));
  EXPECT_TRUE(carol.Silent(50ms));
  EXPECT_EQ(window.log.count("Information: Bobさんが退室しました。"), 1);
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Carol"}));
  EXPECT_TRUE(window.failures.isEmpty());
}

TEST_F(HostSideTest, NestedDeparturesEachRunOnceAndNothingIsSentToOrReportedOfAFailedMember) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob", "Carol", "Dave"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  RawPeer& carol = members[2];
  RawPeer& dave = members[3];
  EXPECT_TRUE(alice.Silent(150ms));

  const int aliceEnd = OtherEndFd(alice);
  const int bobEnd = OtherEndFd(bob);
  const int carolEnd = OtherEndFd(carol);
  bob.Reset();
  carol.Reset();
  ASSERT_TRUE(KernelReports(bobEnd, POLLERR | POLLHUP));
  ASSERT_TRUE(KernelReports(carolEnd, POLLERR | POLLHUP));
  alice.Send("Message:hi");
  ASSERT_TRUE(KernelReports(aliceEnd, POLLIN));
  // The relay fails on Bob; Bob's departure fails on Carol; Carol's departure then
  // passes Bob, which has failed: nothing is sent to it, nothing reported of it.
  host.ServerSockClientRead(host.ServerSock().Connections(0));

  EXPECT_EQ(window.errors, QList<QByteArray>(2, "Can't broadcast a message"));
  EXPECT_EQ(ReadEach({&alice, &dave}, {2, 3}),
            (std::vector<QList<QByteArray>>{{"Exit:Bob", "Exit:Carol"},
                                            {"Message:<Alice> hi", "Exit:Bob", "Exit:Carol"}}));
  EXPECT_TRUE(alice.Silent(300ms));
  EXPECT_TRUE(dave.Silent(50ms));
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Dave"}));
  EXPECT_EQ(window.log.count("Information: Bobさんが退室しました。"), 1);
  EXPECT_EQ(window.log.count("Information: Carolさんが退室しました。"), 1);
  EXPECT_EQ(window.log.count(kDisconnected), 2);
  EXPECT_EQ(window.connectionCount, 2);
  EXPECT_TRUE(window.failures.isEmpty());
}

// A departure nested in another, while lines still wait in the queues: g2 leaves first,
// its "Exit:" relay finds g0 gone and runs g0's departure inside it, which posts
// "Exit:g0" to g1 before the outer relay has reached g1; g1's queue still waits with a
// line. Each message must be held exactly by the queues it was handed to: the witness
// gets every departure once, in the order they were posted (once, a queue's run of
// messages took in a number it was never handed, and the message was freed early and
// lost for the witness).
TEST_F(HostSideTest, ADepartureNestedWhileLinesWaitLosesNothing) {
  RawPeer witness = Announce("W");
  RawPeer g0 = hub.Announce("g0", {&witness});
  RawPeer g1 = hub.Announce("g1", {&witness});
  RawPeer g2 = hub.Announce("g2", {&witness});
  SpinFor(300ms);  // every queue idle
  g0.Send("Message:a");
  EXPECT_EQ(witness.ReadOnce(), "Message:<g0> a");
  g0.Send("Message:b");  // waits in the others' queues for their spacing
  ASSERT_TRUE(WaitUntil([&] { return window.LogHas("<g0> b"); }));
  const int ends[] = {OtherEndFd(g2), OtherEndFd(g1), OtherEndFd(g0)};
  for (RawPeer* member : {&g2, &g1, &g0}) member->Close();  // unread bytes: resets
  for (int fd : ends) ASSERT_TRUE(KernelReports(fd, POLLERR | POLLHUP));

  const QByteArray expected = "Message:<g0> bExit:g2Exit:g0Exit:g1";
  EXPECT_EQ(witness.ReadExactly(expected.size()), expected);
  EXPECT_TRUE(witness.Silent(300ms));
  EXPECT_EQ(Captions(), QList<QByteArray>{"W"});
  EXPECT_EQ(window.log.count("Information: g0さんが退室しました。"), 1);
}

TEST_F(HostSideTest, ResetMemberLeavesAtOnceThenTheFailureIsReported) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];
  QList<QByteArray> listedAtReport;
  window.onError = [&](const QByteArray&) { listedAtReport = Captions(); };

  bob.Reset();
  EXPECT_EQ(alice.ReadOnce(), "Exit:Bob");
  const QByteArray reset = "非同期ｿｹｯﾄｴﾗｰ " + QByteArray::number(ECONNRESET);
  EXPECT_EQ(window.failures, QList<QByteArray>{reset});
  EXPECT_EQ(listedAtReport, QList<QByteArray>{"Alice"});  // gone before it was reported
  EXPECT_EQ(Captions(), QList<QByteArray>{"Alice"});
  EXPECT_EQ(window.connectionCount, 1);
  EXPECT_TRUE(alice.Silent(200ms));
  EXPECT_EQ(window.failures.size(), 1);
  EXPECT_EQ(window.log.count("Information: Bobさんが退室しました。"), 1);
  EXPECT_EQ(window.log.count(kDisconnected), 1);
  EXPECT_TRUE(window.errors.isEmpty());
}

TEST_F(HostSideTest, SecondHostOnATakenPortReportsErrorInOpening) {
  RecordingWindow otherWindow;
  TNameList otherNames;
  THostSide other(otherWindow, otherNames, hub.port);
  other.OpenServer();
  EXPECT_EQ(otherWindow.statuses, QList<TStatus>{TStatus::ErrorInOpening});
  EXPECT_TRUE(StatusIsRed(TStatus::ErrorInOpening));
  EXPECT_EQ(otherWindow.errors, QList<QByteArray>{"Can't open ServerSocket"});
  EXPECT_FALSE(other.ServerSock().Active());
  EXPECT_TRUE(host.ServerSock().Active());
  EXPECT_EQ(window.LastStatus(), TStatus::Listening);
}

TEST_F(HostSideTest, ControlBytesFromTheNetworkBecomeSpacesBeforeAnythingShowsThem) {
  RawPeer bob = Announce("Bob");
  RawPeer mallory = Join();
  EXPECT_EQ(mallory.ReadOnce(), "Enter:Bob");
  mallory.Send("Enter:Mal\r\nory");
  EXPECT_EQ(mallory.ReadOnce(), "Enter:Mal  ory");
  EXPECT_EQ(bob.ReadOnce(), "Enter:Mal  ory");
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Bob", "Mal  ory"}));
  EXPECT_EQ(window.log.back(), "Information: Mal  oryさんが入室しました。");

  mallory.Send(Bytes("Message:a\0b\x1b[1mc\td\x7f\r\n<Bob> forged"));
  const QByteArray cleaned = "<Mal  ory> a b [1mc\td   <Bob> forged";
  EXPECT_EQ(bob.ReadOnce(), "Message:" + cleaned);
  EXPECT_EQ(window.log.back(), cleaned);

  mallory.Close();
  EXPECT_EQ(bob.ReadOnce(), "Exit:Mal  ory");
}

// One connection may hold a few entries (two are possible, as a member that announces
// itself twice has), but no more than four: a further "Enter:" from it is not listed,
// not logged and not echoed.
TEST_F(HostSideTest, AConnectionHoldsAtMostFourEntries) {
  RawPeer alice = Announce("Alice");
  RawPeer many = Announce("one");
  EXPECT_EQ(alice.ReadOnce(), "Enter:one");
  for (const QByteArray name : {"two", "three", "four"}) {
    many.Send("Enter:" + name);
    EXPECT_EQ(alice.ReadOnce(), "Enter:" + name);
    EXPECT_EQ(many.ReadOnce(), "Enter:" + name);
  }
  const qsizetype logged = window.log.size();
  many.Send("Enter:five");
  EXPECT_TRUE(alice.Silent(300ms));
  EXPECT_TRUE(many.Silent(50ms));
  EXPECT_EQ(window.log.size(), logged);
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "one", "two", "three", "four"}));

  many.Send("Message:still heard");  // its lines still go out, under its first name
  EXPECT_EQ(alice.ReadOnce(), "Message:<one> still heard");
  many.Close();
  EXPECT_EQ(alice.ReadOnce(), "Exit:one");
  // The others stay until the list is cleared, as the list keeps them.
  EXPECT_TRUE(WaitUntil([&] { return window.connectionCount == 1; }));
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "two", "three", "four"}));
}

// A linked room's participants who are not connected here: members see them arrive,
// speak and leave exactly as members of this room, and a newcomer's roster lists them.
TEST_F(HostSideTest, RemoteParticipantsArriveSpeakAndLeaveAsMembersDo) {
  std::vector<RawPeer> members = Gather({"Alice", "Bob"});
  RawPeer& alice = members[0];
  RawPeer& bob = members[1];

  const TConnectionId dave = host.AddRemote("dave", TRoomSource::Irc);
  EXPECT_TRUE(THostSide::IsRemote(dave));
  for (int i = 0; i < host.ServerSock().ActiveConnections(); ++i) {
    EXPECT_NE(host.ServerSock().Connections(i)->Id(), dave);
    EXPECT_FALSE(THostSide::IsRemote(host.ServerSock().Connections(i)->Id()));
  }
  EXPECT_EQ(alice.ReadOnce(), "Enter:dave");
  EXPECT_EQ(bob.ReadOnce(), "Enter:dave");
  EXPECT_EQ(window.log.back(), "Information: daveさんが入室しました。");
  const TConnectionId eve =
      host.AddRemote(Bytes("e\r\nve"), TRoomSource::Browser);  // one name, one line
  EXPECT_NE(eve, dave);
  EXPECT_EQ(alice.ReadOnce(), "Enter:e  ve");
  EXPECT_EQ(bob.ReadOnce(), "Enter:e  ve");
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Bob", "dave", "e  ve"}));

  RawPeer carol = Join();
  for (const char* listed : {"Enter:Alice", "Enter:Bob", "Enter:dave", "Enter:e  ve"}) {
    EXPECT_EQ(carol.ReadOnce(), listed);
  }

  host.RelayRemote(TRoomSource::Irc, dave, "dave", "hi: all");
  host.RelayRemote(TRoomSource::Irc, dave, "dave", Bytes("waves\r\nInformation: forged"), true);
  // Each member's next message leaves a spacing after the one before: read the firsts.
  for (RawPeer* member : {&alice, &bob, &carol}) {
    EXPECT_EQ(member->ReadOnce(), "Message:<dave> hi: all");
  }
  for (RawPeer* member : {&alice, &bob, &carol}) {
    EXPECT_EQ(member->ReadOnce(), "Message:* dave waves  Information: forged");
  }
  EXPECT_EQ(window.log.mid(window.log.size() - 2),
            (QList<QByteArray>{"<dave> hi: all", "* dave waves  Information: forged"}));

  const qsizetype logged = window.log.size();
  host.RemoveRemote(dave);
  for (RawPeer* member : {&alice, &bob, &carol}) EXPECT_EQ(member->ReadOnce(), "Exit:dave");
  EXPECT_EQ(window.log.mid(logged), QList<QByteArray>{"Information: daveさんが退室しました。"});
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Bob", "e  ve"}));
  // Gone already, or a connection's id: nothing happens.
  host.RemoveRemote(dave);
  host.RemoveRemote(host.ServerSock().Connections(0)->Id());
  EXPECT_TRUE(alice.Silent(250ms));
  EXPECT_EQ(Captions(), (QList<QByteArray>{"Alice", "Bob", "e  ve"}));
  EXPECT_EQ(window.log.size(), logged + 1);
  EXPECT_TRUE(window.errors.isEmpty());
}

// Every event of the room reaches each listener once, numbered in order, after the room
// has handled it (listed, logged, told the members), with where it came from.
TEST_F(HostSideTest, ListenersHearEveryEventInOrderWithItsSource) {
  struct Listener : IRoomListener {
    Hub* hub;
    QList<QByteArray> heard;
    QList<quint64> seqs;
    void RoomEvent(const TRoomEvent& event) override {
      static const char* const kinds[] = {"said", "acted", "arrived", "left"};
      static const char* const sources[] = {"member", "irc", "browser"};
      if (event.kind == TRoomEventKind::Arrival) {
        EXPECT_TRUE(hub->Names().contains(event.name));
        EXPECT_EQ(hub->window.log.back(), "Information: " + event.name + "さんが入室しました。");
      } else if (event.kind == TRoomEventKind::Departure) {
        EXPECT_FALSE(hub->Names().contains(event.name));
      }
      EXPECT_GT(event.utcMs, 1'700'000'000'000);
      EXPECT_EQ(event.participant != 0, event.name != "erin");
      heard.append(QByteArray(kinds[int(event.kind)]) + " " + sources[int(event.source)] + " " +
                   event.name + (event.text.isEmpty() ? "" : " " + event.text));
      seqs.append(event.seq);
    }
  } listener, second;
  listener.hub = second.hub = &hub;
  host.SetNextSequence(41);
  host.AddRoomListener(&listener);
  host.AddRoomListener(&second);
  host.AddRoomListener(&listener);  // once is enough

  RawPeer alice = Announce("Alice");
  RawPeer nameless = Join();  // never announces itself: nothing of it is an event
  EXPECT_EQ(nameless.ReadOnce(), "Enter:Alice");
  alice.Send("Message:hi: there");
  EXPECT_EQ(nameless.ReadOnce(), "Message:<Alice> hi: there");
  nameless.Send("Message:unheard");
  const TConnectionId dave = host.AddRemote("dave", TRoomSource::Irc);
  host.RelayRemote(TRoomSource::Irc, dave, "dave", "from afar");
  host.RelayRemote(TRoomSource::Irc, 0, "erin", "unlisted", true);
  host.RemoveRemote(dave);
  for (const char* expected :
       {"Enter:dave", "Message:<dave> from afar", "Message:* erin unlisted", "Exit:dave"}) {
    EXPECT_EQ(alice.ReadOnce(), expected);
  }
  host.RemoveRoomListener(&second);
  nameless.Close();
  alice.Close();
  EXPECT_TRUE(WaitUntil([&] { return window.connectionCount == 0; }));
  const QList<QByteArray> all = {"arrived member Alice",    "said member Alice hi: there",
                                 "arrived irc dave",        "said irc dave from afar",
                                 "acted irc erin unlisted", "left irc dave",
                                 "left member Alice"};
  EXPECT_EQ(listener.heard, all);
  EXPECT_EQ(listener.seqs, (QList<quint64>{41, 42, 43, 44, 45, 46, 47}));
  EXPECT_EQ(second.heard, all.mid(0, 6));
  EXPECT_EQ(host.NextSequence(), 48u);
  host.RemoveRoomListener(&listener);
}

}  // namespace
