#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <optional>

#include "Chat.h"
#include "ConversationLog.h"
#include "HostSide.h"
#include "Hub.h"
#include "MainUnit.h"
#include "MemberSide.h"
#include "NameList.h"
#include "PanelStack.h"
#include "RawPeer.h"
#include "RecordingWindow.h"
#include "ScriptedBoxes.h"
#include "SocketOptions.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

const QColor kRed(255, 0, 0);

TSocketOptions FastOptions() {
  TSocketOptions options;
  options.messageSpacing = 5ms;
  options.closeDrainLimit = 300ms;  // peers here do not close their ends by themselves
  return options;
}

QByteArray Enter(const QByteArray& name) {
  return "Enter:" + name;
}

class ModeSwitchTest : public ::testing::Test {
 protected:
  ScriptedBoxes boxes;
  quint16 port = FreePort();
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(port, FastOptions());

  TServerSocket& Server() { return form->Chat().Host().ServerSock(); }
  TClientSocket& Client() { return form->Chat().Member().ClientSock(); }
  bool Shown(QWidget* panel) { return form->Panels().PanelShown(panel); }
  QColor StatusColor() { return form->StatusLabel->palette().color(QPalette::WindowText); }

  // The controls that show one mode: its button, its panel and its panel's menu item.
  struct ModeView {
    const char* name;
    QRadioButton* button;
    QWidget* panel;
    QAction* panelMenu;
  };
  ModeView ViewOf(TMode mode) {
    if (mode == TMode::Server) {
      return {"host", form->ServerMode, form->ServerPanel, form->ServerPanelMenu};
    }
    return {"member", form->ClientMode, form->ClientPanel, form->ClientPanelMenu};
  }
  // The window shows mode: its button checked, its panel shown and the panel's menu item
  // checked, and none of those of the other mode.
  void ExpectView(TMode mode) {
    for (TMode each : {TMode::Server, TMode::Client}) {
      const ModeView view = ViewOf(each);
      const bool shown = each == mode;
      EXPECT_EQ(view.button->isChecked(), shown) << "the " << view.name << " mode's button";
      EXPECT_EQ(Shown(view.panel), shown) << "the " << view.name << " mode's panel";
      EXPECT_EQ(view.panelMenu->isChecked(), shown) << "the " << view.name << " panel's menu item";
    }
  }

  // Members made of plain sockets for the window's host side.
  Hub Members() { return Hub(form->Chat().Host(), form->Names(), port); }

  // Connects the window as a member to the listener; returns the host's end.
  RawPeer ConnectTo(RawListener& host) {
    form->ServerAddress->setText("127.0.0.1");
    QTest::mouseClick(form->ConnectButton, Qt::LeftButton);
    std::optional<RawPeer> peer = host.Accept();
    EXPECT_TRUE(peer.has_value());
    if (!peer) return RawPeer();
    EXPECT_EQ(peer->ReadExactly(15), "Enter:Your Name");
    EXPECT_TRUE(WaitUntil([&] { return Client().Active(); }));
    return std::move(*peer);
  }
};

TEST_F(ModeSwitchTest, HostModeWithNothingOpenAsksNothing) {
  QTest::mouseClick(form->ServerMode, Qt::LeftButton);
  EXPECT_EQ(boxes.warnings, 0);
  ExpectView(TMode::Server);
  EXPECT_TRUE(Server().Active());
  EXPECT_EQ(form->StatusLabel->text(), "Listening");
  EXPECT_NE(StatusColor(), kRed);
  EXPECT_EQ(form->LocalAddress->text(), "0.0.0.0");
  EXPECT_EQ(form->LocalName->text(), QString::fromLocal8Bit(TServerSocket::LocalHostName()));
  EXPECT_EQ(form->Connections->text(), "0");

  // The mode already selected: no question, no change.
  QTest::mouseClick(form->ServerMode, Qt::LeftButton);
  form->ServerMode->setChecked(true);
  EXPECT_EQ(boxes.warnings, 0);
  ExpectView(TMode::Server);
  EXPECT_TRUE(Server().Active());
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(ModeSwitchTest, LeavingHostModeWithTwoMembersAsksFirst) {
  form->ServerMode->setChecked(true);
  Hub members = Members();
  RawPeer alice = members.Announce("alice");
  RawPeer bob = members.Announce("bob", {&alice});
  ASSERT_TRUE(WaitUntil([&] { return form->Names().Count() == 2; }));
  EXPECT_EQ(form->Connections->text(), "2");

  // Cancel: host mode stays, with both members.
  boxes.warnAnswers = {2};
  QTest::mouseClick(form->ClientMode, Qt::LeftButton);
  EXPECT_EQ(boxes.warnings, 1);
  ExpectView(TMode::Server);
  EXPECT_EQ(form->StatusLabel->text(), "Listening");
  EXPECT_EQ(form->Connections->text(), "2");
  EXPECT_EQ(form->Names().Count(), 2);
  alice.Send("Message:still here");
  EXPECT_EQ(bob.ReadExactly(26), "Message:<alice> still here");

  // OK: both connections close with nothing announced, the list is emptied.
  const int linesBefore = form->Messages->LineCount();
  boxes.warnAnswers = {1};
  QTest::mouseClick(form->ClientMode, Qt::LeftButton);
  EXPECT_EQ(boxes.warnings, 2);
  QByteArray rest;
  EXPECT_TRUE(alice.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(bob.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "");
  ExpectView(TMode::Client);
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(form->Names().Count(), 0);
  EXPECT_EQ(form->StatusLabel->text(), "Not connected");
  EXPECT_EQ(StatusColor(), kRed);
  EXPECT_EQ(form->Messages->LineCount(), linesBefore);  // no departure lines
  EXPECT_EQ(form->Connections->text(), "2");            // not updated by the close
  EXPECT_EQ(form->LocalAddress->text(), "");
  EXPECT_EQ(form->LocalName->text(), "");
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(ModeSwitchTest, LeavingMemberModeWhileConnectedAsksFirst) {
  std::optional<RawListener> listener(std::in_place, port);
  RawPeer host = ConnectTo(*listener);
  listener.reset();  // the port is free for listening later; the connection stays
  host.Send(Enter("carol"));
  ASSERT_TRUE(WaitUntil([&] { return form->Names().Count() == 1; }));

  boxes.warnAnswers = {2};
  QTest::mouseClick(form->ServerMode, Qt::LeftButton);
  EXPECT_EQ(boxes.warnings, 1);
  ExpectView(TMode::Client);
  EXPECT_TRUE(Client().Active());
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(form->StatusLabel->text(), "Connected");
  EXPECT_EQ(form->Names().Count(), 1);
  EXPECT_TRUE(host.Silent(50ms));

  boxes.warnAnswers = {1};
  QTest::mouseClick(form->ServerMode, Qt::LeftButton);
  QByteArray rest;
  EXPECT_TRUE(host.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "Exit:Your Name");
  ExpectView(TMode::Server);
  EXPECT_FALSE(Client().Active());
  EXPECT_TRUE(Server().Active());
  EXPECT_EQ(form->Names().Count(), 0);
  EXPECT_EQ(form->StatusLabel->text(), "Listening");
  EXPECT_EQ(form->ConnectButton->text(), "Connect");
  EXPECT_FALSE(form->NameEdit->isReadOnly());
  EXPECT_EQ(form->Connections->text(), "0");
}

// With both sides open (the member connected to its own server), each Cancel asks the
// other mode's question; the mode answered with OK is the one that results.
TEST_F(ModeSwitchTest, BothSidesOpenAlternateTheQuestion) {
  struct Case {
    std::deque<int> answers;
    bool memberModeResults;
  };
  for (const Case& c : {Case{{2, 1}, false}, Case{{2, 2, 1}, true}, Case{{1}, true}}) {
    SCOPED_TRACE(testing::Message() << c.answers.size() << " answers");
    form = std::make_unique<TForm1>(port = FreePort(), FastOptions());
    boxes.warnings = 0;
    form->ServerMode->setChecked(true);
    form->ClientPanelMenu->trigger();
    form->ServerAddress->setText("127.0.0.1");
    QTest::mouseClick(form->ConnectButton, Qt::LeftButton);
    // The one list holds the host's entry and the member's copy of it.
    ASSERT_TRUE(WaitUntil([&] { return Client().Active() && form->Names().Count() == 2; }));

    boxes.warnAnswers = c.answers;
    QTest::mouseClick(form->ClientMode, Qt::LeftButton);
    EXPECT_EQ(boxes.warnings, int(c.answers.size()));
    EXPECT_TRUE(boxes.warnAnswers.empty());
    ExpectView(c.memberModeResults ? TMode::Client : TMode::Server);
    if (c.memberModeResults) {
      EXPECT_FALSE(Server().Active());  // the host's side closed
    } else {
      EXPECT_FALSE(Client().Active());  // the member's side closed
      EXPECT_TRUE(Server().Active());
      // Closing the member's side wrote the label last; the open server is not reopened.
      EXPECT_EQ(form->StatusLabel->text(), "Not Connected");
    }
  }
}

TEST_F(ModeSwitchTest, FailedListenStillShowsTheHostView) {
  RawListener taken(port);
  QTest::mouseClick(form->ServerMode, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return !boxes.messages.isEmpty(); }));
  EXPECT_EQ(boxes.messages, QList<QString>({"Error: Can't open ServerSocket"}));
  EXPECT_EQ(boxes.warnings, 0);
  ExpectView(TMode::Server);
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(form->StatusLabel->text(), "Error in opening");
  EXPECT_EQ(StatusColor(), kRed);
  EXPECT_EQ(form->LocalAddress->text(), "");
  EXPECT_EQ(form->LocalName->text(), "");
  EXPECT_EQ(form->Connections->text(), "0");

  // Back to member mode: nothing is open, so no question.
  QTest::mouseClick(form->ClientMode, Qt::LeftButton);
  EXPECT_EQ(boxes.warnings, 0);
  ExpectView(TMode::Client);
  EXPECT_EQ(form->StatusLabel->text(), "Not connected");
}

TEST_F(ModeSwitchTest, ShutdownWhileConnectedSaysGoodbye) {
  RawListener listener(port);
  RawPeer host = ConnectTo(listener);
  form->NameEdit->setReadOnly(false);
  form.reset();
  QByteArray rest;
  EXPECT_TRUE(host.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "Exit:Your Name");
}

TEST_F(ModeSwitchTest, ShutdownWhileHostingDropsEveryMemberSilently) {
  form->ServerMode->setChecked(true);
  Hub members = Members();
  RawPeer alice = members.Announce("alice");
  RawPeer bob = members.Announce("bob", {&alice});
  EXPECT_TRUE(alice.Silent(50ms));
  form.reset();
  QByteArray rest;
  EXPECT_TRUE(alice.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(bob.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "");
}

// Two windows on one machine: one hosts, one joins, and they chat through their
// edit boxes and the Enter key.
TEST_F(ModeSwitchTest, TwoWindowsChatThroughTheirWidgets) {
  TForm1& host = *form;
  host.NameEdit->setText("alice");
  host.ServerMode->setChecked(true);
  TForm1 member(port, FastOptions());
  member.NameEdit->setText("bob");
  member.ServerAddress->setText("127.0.0.1");
  QTest::keyClick(member.ServerAddress, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return host.Names().Count() == 1 && member.Names().Count() == 1; }));
  EXPECT_EQ(host.Names().Caption(0), "bob");
  EXPECT_EQ(member.StatusLabel->text(), "Connected");
  EXPECT_EQ(host.Connections->text(), "1");

  auto lastLine = [](TForm1& window) {
    const int count = window.Messages->LineCount();
    return count == 0 ? QByteArray() : window.Messages->Line(count - 1).Bytes();
  };
  QTest::keyClicks(member.MessageEdit, "hello");
  QTest::keyClick(member.MessageEdit, Qt::Key_Return);
  EXPECT_EQ(lastLine(member), "hello");
  EXPECT_EQ(member.MessageEdit->text(), "");
  EXPECT_TRUE(WaitUntil([&] { return lastLine(host) == "<bob> hello"; }));

  QTest::keyClicks(host.MessageEdit, "hi bob");
  QTest::keyClick(host.MessageEdit, Qt::Key_Enter);
  EXPECT_EQ(lastLine(host), "hi bob");
  EXPECT_TRUE(WaitUntil([&] { return lastLine(member) == "<alice> hi bob"; }));
  EXPECT_TRUE(boxes.messages.isEmpty());
}

// The switch itself, with no window behind the port: the chat turns to the other mode on
// Cancel by itself and only tells the window which mode to mark, so the whole exchange
// runs inside the chat (the window's handlers are never asked to run it again).
TEST(ChatModeSwitch, CancelTurnsTheSwitchWithoutTheWindow) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    QList<TMode> marked;  // the modes the window is told to mark, in order
    TMode result;
  };
  for (const Case& c : {Case{"OK", {true}, {}, TMode::Client},
                        Case{"CancelThenOK", {false, true}, {TMode::Server}, TMode::Server},
                        Case{"CancelTwiceThenOK",
                             {false, false, true},
                             {TMode::Server, TMode::Client},
                             TMode::Client}}) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    TChat chat(window, FreePort(), FastOptions());
    chat.SwitchMode(TMode::Server);
    EXPECT_EQ(window.questions, 0);  // nothing open: no question
    EXPECT_EQ(window.views, QList<TMode>({TMode::Server}));
    EXPECT_EQ(window.LastStatus(), TStatus::Listening);
    EXPECT_EQ(window.connectionCount, 0);
    ASSERT_TRUE(chat.Hosting());
    EXPECT_EQ(chat.ListeningAddress(), "0.0.0.0");
    // The member side joins the chat's own host: both sides are open.
    EXPECT_TRUE(chat.ToggleMemberSide({}, "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return chat.MemberConnected() && chat.Names().Count() == 2; }));
    EXPECT_EQ(chat.OpenConnections(), 1);

    window.views.clear();
    window.confirmAnswers = c.answers;
    chat.SwitchMode(TMode::Client);
    EXPECT_EQ(window.questions, int(c.answers.size()));
    EXPECT_EQ(window.marked, c.marked);
    EXPECT_EQ(window.views, QList<TMode>({c.result}));
    EXPECT_EQ(chat.Mode(), c.result);
    EXPECT_EQ(chat.Names().Count(), 0);
    if (c.result == TMode::Client) {
      EXPECT_FALSE(chat.Hosting());
      EXPECT_TRUE(chat.MemberConnected());
      EXPECT_EQ(window.LastStatus(), TStatus::Connected);
    } else {
      EXPECT_TRUE(chat.Hosting());
      EXPECT_FALSE(chat.MemberConnected());
      EXPECT_EQ(window.LastStatus(), TStatus::NotConnected);  // closing the member wrote it
    }
  }
}

}  // namespace
