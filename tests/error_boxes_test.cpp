// Failures that many members cause at once: the real window shows one box at a time,
// each text at most once while it waits or is shown, and the chat is right at once,
// not only after the boxes have been answered.

#include <gtest/gtest.h>
#include <poll.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <map>

#include "ConversationLog.h"
#include "FakeResolver.h"
#include "Hub.h"
#include "MainUnit.h"
#include "MemberSide.h"
#include "PrintBytes.h"
#include "ScriptedBoxes.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;

class ErrorBoxes : public ::testing::Test {
 protected:
  ErrorBoxes() {
    form->ServerMode->setChecked(true);
    // A person takes a while to answer each box; events go on behind it.
    boxes.whileShown = [](const QString&) { SpinFor(100ms); };
  }

  static TSocketOptions Options() {
    TSocketOptions options;
    options.messageSpacing = 100ms;  // what is sent to a member waits in its queue
    options.closeDrainLimit = 300ms;
    options.resolver = &NamelessResolver();  // no name server asked for each machine
    return options;
  }

  // Members g<first>, g<first + 1>, ... that connect and announce themselves without
  // reading anything, each from a machine of its own.
  std::vector<RawPeer> Crowd(int count, int first = 0) {
    const int before = form->Names().Count();
    std::vector<RawPeer> crowd;
    for (int i = first; i < first + count; ++i) {
      crowd.push_back(RawPeer::Connect(port, MachineAddress(2, i).constData()));
      crowd.back().Send("Enter:g" + QByteArray::number(i));
    }
    EXPECT_TRUE(WaitUntil([&] { return form->Names().Count() == before + count; }, 10s));
    return crowd;
  }

  // Every box shown so far, by text; none twice; never two on the screen at once.
  void ExpectEachTextOnceAndOneBoxAtATime() {
    std::map<QString, int> shown;
    for (const QString& text : boxes.messages + boxes.errorBoxes) ++shown[text];
    for (const auto& [text, times] : shown) EXPECT_EQ(times, 1) << text.toStdString();
    EXPECT_LE(boxes.mostOpen, 1);
  }

  // The departures the member is told of (one message per read: they are spaced),
  // until `count` have come or a while has passed.
  static QList<QByteArray> Departures(RawPeer& member, int count) {
    QList<QByteArray> departures;
    WaitUntil(
        [&] {
          if (auto bytes = member.ReadOnce(5ms); bytes && bytes->startsWith("Exit:")) {
            departures.append(*bytes);
          }
          return departures.size() >= count;
        },
        20s);
    SpinFor(300ms);
    while (auto bytes = member.ReadOnce(5ms)) {
      if (bytes->startsWith("Exit:")) departures.append(*bytes);
    }
    return departures;
  }
  static QList<QByteArray> Sorted(QList<QByteArray> list) {
    std::sort(list.begin(), list.end());
    return list;
  }
  static QList<QByteArray> Expected(int count) {
    QList<QByteArray> exits;
    for (int i = 0; i < count; ++i) exits.append("Exit:g" + QByteArray::number(i));
    return exits;
  }

  ScriptedBoxes boxes;
  quint16 port = FreePort();
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(port, Options());
  Hub hub{form->Chat().Host(), form->Names(), port};
};

// A group leaves at once (half of them with a reset) while lines are still queued to
// them: each departure is announced once, at once, and the list and the count are
// right before any box has been answered.
TEST_F(ErrorBoxes, AGroupThatLeavesAtOnceIsGoneAtOnceAndEachTextIsShownOnce) {
  RawPeer sender = hub.Announce("Sender");
  std::vector<RawPeer> group = Crowd(12);
  for (int i = 0; i < 3; ++i) {
    sender.Send("Message:line " + QByteArray::number(i));
    SpinFor(5ms);
  }
  SpinFor(300ms);
  for (size_t i = 0; i < group.size(); ++i) (i % 2 ? group[i].Reset() : group[i].Close());

  EXPECT_EQ(Sorted(Departures(sender, 12)), Sorted(Expected(12)));  // each once
  EXPECT_TRUE(WaitUntil([&] { return form->Chat().Host().ServerSock().ActiveConnections() == 1; }));
  EXPECT_EQ(hub.Names(), QList<QByteArray>{"Sender"});
  EXPECT_EQ(form->Connections->text(), "1");
  SpinFor(500ms);  // the boxes are answered
  ExpectEachTextOnceAndOneBoxAtATime();
}

// A witness and 12 announced members that never read close together, g11 first, and
// the host's system has every reset before the window's loop runs. g11 came last: its
// roster, and its own arrival after it, still wait in its queue; the others have nothing
// waiting. The loop finds g11 first; its "Exit:" relay finds g0 gone, whose departure
// runs inside it and finds g1 gone, and so on: each departure nested in the one before,
// each posting its "Exit:" while the relays around it have not yet reached everybody.
// The witness (a member of ours) hears each departure once and lists nobody who left;
// so does the host. (Once, g11's queue took the nested messages into the run of its
// waiting arrival without holding them, and released them twice when it ended: they
// were freed early, and the witness never got 10 of the 12.)
TEST_F(ErrorBoxes, AGroupThatClosesTogetherLeavesNestedAndTheWitnessHearsEveryDeparture) {
  RecordingWindow witnessWindow;
  TNameList witnessNames;
  TMemberSide witness(witnessWindow, witnessNames, port, Options());
  witness.SetUserName("Witness");
  witness.Toggle({}, "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return form->Names().Count() == 1; }));
  std::vector<RawPeer> group = Crowd(11);
  SpinFor(1500ms);  // every roster and arrival has left (at most 12 messages, 100 ms apart)
  group.push_back(std::move(Crowd(1, 11).front()));
  ASSERT_TRUE(WaitUntil([&] { return witnessNames.Count() == 13; }, 10s));
  SpinFor(150ms);  // past the spacing of g11's arrival at the others

  std::vector<int> hostEnds;
  for (RawPeer& member : group) hostEnds.push_back(OtherEndFd(member));
  for (size_t i = group.size(); i-- > 0;) group[i].Close();  // unread bytes: each a reset
  for (size_t i = group.size(); i-- > 0;) {
    ASSERT_TRUE(KernelReports(hostEnds[i], POLLERR | POLLHUP));
  }

  EXPECT_TRUE(WaitUntil([&] { return witnessNames.Count() == 1; }, 10s));
  SpinFor(300ms);
  ASSERT_EQ(witnessNames.Count(), 1);
  EXPECT_EQ(witnessNames.Caption(0), "Witness");
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(witnessWindow.log.count(LeftLine("g" + QByteArray::number(i))), 1) << "g" << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return form->Chat().Host().ServerSock().ActiveConnections() == 1; }));
  EXPECT_EQ(hub.Names(), QList<QByteArray>{"Witness"});
  EXPECT_EQ(form->Connections->text(), "1");
  // They did nest: all 12 departures were announced before the first of them ended.
  int departuresBeforeFirstEnd = 0;
  for (int i = 0; i < form->Messages->LineCount(); ++i) {
    const QByteArray line = form->Messages->Line(i).Bytes();
    if (line.startsWith("Disconnected from Client: ")) break;
    departuresBeforeFirstEnd += line.endsWith("さんが退室しました。") ? 1 : 0;
  }
  EXPECT_EQ(departuresBeforeFirstEnd, 12);
  SpinFor(500ms);  // the boxes are answered
  ExpectEachTextOnceAndOneBoxAtATime();
}

// Fifty members reset at once: nobody stays listed or counted, the departures all reach
// the one member left, and the boxes neither nest nor repeat.
TEST_F(ErrorBoxes, AResetStormLeavesNobodyBehindAndNoBoxesStacked) {
  RawPeer witness = hub.Announce("Witness");
  std::vector<RawPeer> storm = Crowd(50);
  SpinFor(300ms);
  for (RawPeer& member : storm) member.Reset();

  EXPECT_EQ(Sorted(Departures(witness, 50)), Sorted(Expected(50)));  // each once
  EXPECT_TRUE(WaitUntil([&] { return form->Chat().Host().ServerSock().ActiveConnections() == 1; }));
  EXPECT_EQ(hub.Names(), QList<QByteArray>{"Witness"});
  EXPECT_EQ(form->Connections->text(), "1");
  SpinFor(500ms);
  ExpectEachTextOnceAndOneBoxAtATime();
  EXPECT_TRUE(boxes.errorBoxes.contains(QStringLiteral("非同期ｿｹｯﾄｴﾗｰ 104.")));
}

// While a box waits for its answer the chat goes on: a line reaches the others, and a
// newcomer's roster does not list the member whose end raised the box.
TEST_F(ErrorBoxes, WhileABoxIsOpenTheChatGoesOnAndTheGoneAreNotListed) {
  std::vector<RawPeer> members = hub.Gather({"Alice", "Bob", "Rick"});
  SpinFor(300ms);
  bool checked = false;
  boxes.whileShown = [&](const QString& text) {
    if (checked) return;
    checked = true;
    EXPECT_EQ(text, QStringLiteral("非同期ｿｹｯﾄｴﾗｰ 104."));
    EXPECT_EQ(members[1].ReadOnce(), "Exit:Rick");  // told at once, before any answer
    members[0].Send("Message:still there?");
    EXPECT_EQ(members[1].ReadOnce(), "Message:<Alice> still there?");
    RawPeer newcomer = RawPeer::Connect(port);
    EXPECT_EQ(newcomer.ReadExactly(22), "Enter:AliceEnter:Bob");
    EXPECT_TRUE(newcomer.Silent(300ms));
  };
  members[2].Reset();
  ASSERT_TRUE(WaitUntil([&] { return checked; }));
  EXPECT_EQ(members[0].ReadOnce(), "Exit:Rick");
}

// The host resets a member (the real window): one box, the reset's own text, and the
// member is back in the closed state. Its goodbye over the failed connection sends
// nothing and reports nothing (before, "Error: Can't send a name" came first).
TEST(MemberBoxes, AResetByTheHostShowsOneBoxWithTheResetsTextThenTheClosedState) {
  ScriptedBoxes boxes;
  RawListener host;
  TSocketOptions options;
  options.closeDrainLimit = 300ms;
  TForm1 form(host.Port(), options);
  form.ServerAddress->setText("127.0.0.1");
  QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
  std::optional<RawPeer> peer = host.Accept();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->ReadExactly(15), "Enter:Your Name");
  ASSERT_TRUE(WaitUntil([&] { return form.Chat().Member().ClientSock().Active(); }));
  SpinFor(150ms);  // past the pacing, so that a goodbye would be written at once

  peer->Reset();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.errorBoxes.isEmpty() || !boxes.messages.isEmpty(); }));
  SpinFor(300ms);
  EXPECT_EQ(boxes.errorBoxes, QList<QString>{QStringLiteral("非同期ｿｹｯﾄｴﾗｰ 104.")});
  EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('|').toStdString();
  EXPECT_EQ(form.ConnectButton->text(), "Connect");
  EXPECT_EQ(form.StatusLabel->text(), "Not Connected");
  EXPECT_FALSE(form.NameEdit->isReadOnly());
}

}  // namespace
