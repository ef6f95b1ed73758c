#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <QByteArrayList>
#include <memory>

#include "HostSide.h"
#include "MemberSide.h"
#include "RawPeer.h"
#include "RecordingWindow.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;

// Short close drain: a member destroyed while its peer is not reading must not hold
// the test up for the program's full two seconds.
TSocketOptions TestOptions() {
  TSocketOptions options;
  options.closeDrainLimit = 300ms;
  return options;
}

QByteArrayList Captions(const TNameList& names) {
  QByteArrayList captions;
  for (int i = 0; i < names.Count(); ++i) captions.append(names.Caption(i));
  return captions;
}

// One member against a host made of plain sockets.
class MemberSideTest : public ::testing::Test {
 protected:
  MemberSideTest() {
    member = std::make_unique<TMemberSide>(window, names, host.Port(), TestOptions());
    member->SetUserName("Mia");
    // Watches the socket's events on their way to the member side.
    TClientSocket& sock = member->ClientSock();
    sock.OnConnect = [this, &sock, handle = sock.OnConnect](TCustomWinSocket* s) {
      activeAtEvents.append(sock.Active());
      handle(s);
    };
    sock.OnDisconnect = [this, &sock, handle = sock.OnDisconnect](TCustomWinSocket* s) {
      activeAtEvents.append(sock.Active());
      ++disconnects;
      handle(s);
    };
  }

  // Connect or Disconnect with the host boxes' texts; true when an attempt began.
  bool Click() { return member->Toggle(serverName, serverAddress); }

  // Clicks Connect, accepts at the plain host and takes the member's announcement.
  RawPeer Connect() {
    EXPECT_TRUE(Click());
    std::optional<RawPeer> peer = host.Accept();
    EXPECT_TRUE(peer.has_value());
    if (!peer) return RawPeer();
    EXPECT_EQ(peer->ReadOnce(), "Enter:Mia");
    EXPECT_TRUE(member->ClientSock().Active());
    return std::move(*peer);
  }

  // Sends one message from the plain host and waits until the member has logged it.
  void HostSends(RawPeer& peer, const QByteArray& message) {
    const qsizetype before = window.log.size();
    peer.Send(message);
    ASSERT_TRUE(WaitUntil([&] { return window.log.size() > before; })) << message.constData();
  }

  void ExpectClosed() {
    EXPECT_FALSE(member->ClientSock().Active());
    EXPECT_FALSE(member->ClientSock().Connecting());
    EXPECT_EQ(window.LastStatus(), TStatus::NotConnected);
    EXPECT_FALSE(window.memberOpen);
    EXPECT_FALSE(window.nameReadOnly);
    EXPECT_EQ(names.Count(), 0);
  }

  RawListener host;
  QByteArray serverName;
  QByteArray serverAddress = "127.0.0.1";
  RecordingWindow window;
  TNameList names;
  QList<bool> activeAtEvents;  // Active() as each connect or disconnect event began
  int disconnects = 0;
  std::unique_ptr<TMemberSide> member;  // last: its end still reports to all of the above
};

TEST_F(MemberSideTest, AnnouncesChatsAndSaysGoodbyeOnDisconnect) {
  EXPECT_FALSE(member->SendLine("too early"));  // the line stays in its box

  EXPECT_TRUE(Click());
  // The attempt is under way: the window already reads connected, nothing is logged,
  // and Send keeps the line.
  EXPECT_TRUE(member->ClientSock().Connecting());
  EXPECT_FALSE(member->ClientSock().Active());
  EXPECT_TRUE(window.memberOpen);
  EXPECT_TRUE(window.nameReadOnly);
  EXPECT_EQ(window.LastStatus(), TStatus::Connected);
  EXPECT_TRUE(window.log.isEmpty());
  EXPECT_FALSE(member->SendLine("too early"));

  std::optional<RawPeer> peer = host.Accept();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->ReadOnce(), "Enter:Mia");  // the kept line never went out
  EXPECT_TRUE(member->ClientSock().Active());
  EXPECT_EQ(window.log, QByteArrayList{"Connected to Server: localhost(127.0.0.1)"});
  EXPECT_EQ(window.LastStatus(), TStatus::Connected);

  EXPECT_TRUE(member->SendLine("hello: world"));
  EXPECT_EQ(peer->ReadOnce(), "Message:hello: world");
  EXPECT_EQ(window.log.back(), "hello: world");

  EXPECT_FALSE(member->SendLine(""));  // an empty line is not sent
  EXPECT_TRUE(peer->Silent(200ms));

  EXPECT_FALSE(Click());  // a disconnect: no attempt (the focus stays where it is)
  ExpectClosed();
  // Open when the connect event began, no longer when the disconnect event did.
  EXPECT_EQ(activeAtEvents, (QList<bool>{true, false}));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(window.log.back(), "Disonnected from Server: localhost(127.0.0.1)");
  EXPECT_EQ(peer->ReadOnce(), "Exit:Mia");
  QByteArray rest;
  EXPECT_TRUE(peer->WaitClosed(5s, &rest));
  EXPECT_TRUE(rest.isEmpty());
  EXPECT_TRUE(window.errors.isEmpty());
  EXPECT_TRUE(window.failures.isEmpty());
}

// An "Exit:" queued behind a line sent just before (messages are paced) still leaves
// before the connection closes: whether the user disconnects or the member side goes
// away with its window.
TEST_F(MemberSideTest, QueuedExitLeavesBeforeTheClose) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "CloseClient");
    RawPeer peer = Connect();
    member->SendLine("last words");
    if (destroy) {
      // The queue is drained on the spot, before this thread can read: both messages
      // are waiting together.
      member.reset();
      EXPECT_EQ(peer.ReadExactly(26), "Message:last wordsExit:Mia");
    } else {
      member->CloseClient();
      ExpectClosed();
      EXPECT_EQ(peer.ReadOnce(), "Message:last words");
      EXPECT_EQ(peer.ReadOnce(), "Exit:Mia");
    }
    QByteArray rest;
    EXPECT_TRUE(peer.WaitClosed(5s, &rest));
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_EQ(window.log.back(), "Disonnected from Server: localhost(127.0.0.1)");
  }
}

TEST_F(MemberSideTest, KeepsNamesAndLogInStepWithTheHost) {
  RawPeer peer = Connect();
  // The roster, one message per read, then the member's own echoed arrival.
  for (const QByteArray name : {"Alice", "Bob", "alice", "Mia"}) HostSends(peer, "Enter:" + name);
  EXPECT_EQ(Captions(names), (QByteArrayList{"Alice", "Bob", "alice", "Mia"}));
  EXPECT_EQ(window.log.mid(1), (QByteArrayList{
                                   "Information: Aliceさんが入室しました。",
                                   "Information: Bobさんが入室しました。",
                                   "Information: aliceさんが入室しました。",
                                   "Information: Miaさんが入室しました。",
                               }));

  // A departure takes the first entry whose caption matches, letter case ignored.
  HostSends(peer, "Exit:ALICE");
  EXPECT_EQ(Captions(names), (QByteArrayList{"Bob", "alice", "Mia"}));
  EXPECT_EQ(window.log.back(), "Information: ALICEさんが退室しました。");
  // One for a name that is not listed changes nothing and is logged all the same.
  HostSends(peer, "Exit:Nobody");
  EXPECT_EQ(Captions(names), (QByteArrayList{"Bob", "alice", "Mia"}));
  EXPECT_EQ(window.log.back(), "Information: Nobodyさんが退室しました。");

  HostSends(peer, "Message:<Bob> hi: there");
  EXPECT_EQ(window.log.back(), "<Bob> hi: there");
  HostSends(peer, "Message:");
  EXPECT_EQ(window.log.back(), "");

  // Control bytes from the network never split or forge a line.
  HostSends(peer, "Message:one\r\nInformation: forged\x7f");
  EXPECT_EQ(window.log.back(), "one  Information: forged ");
  HostSends(peer, QByteArray("Enter:Eve\nX\0Y", 13));
  EXPECT_EQ(names.Caption(names.Count() - 1), "Eve X Y");
  EXPECT_EQ(window.log.back(), "Information: Eve X Yさんが入室しました。");

  // What is not a message of the protocol changes nothing.
  peer.Send("Hello:there");
  SpinFor(200ms);
  EXPECT_EQ(window.log.back(), "Information: Eve X Yさんが入室しました。");
  EXPECT_EQ(names.Count(), 4);
  EXPECT_TRUE(window.errors.isEmpty());
}

TEST_F(MemberSideTest, ServerNameWinsOverTheAddressUntilEmptied) {
  serverName = "localhost";
  serverAddress = "256.1.1.1";
  {
    RawPeer peer = Connect();
    EXPECT_EQ(window.log.back(), "Connected to Server: localhost(127.0.0.1)");
    Click();
    ExpectClosed();
  }

  // The name used before plays no part once its box is empty.
  serverName.clear();
  window.log.clear();
  Click();
  EXPECT_EQ(window.errors, QByteArrayList{"Can't open ClientSocket"});
  EXPECT_EQ(window.log, QByteArrayList{"Disonnected from Server: ()"});
  ExpectClosed();
  EXPECT_FALSE(host.Accept(200ms).has_value());

  serverAddress = "127.1";  // every form of an IPv4 address
  RawPeer peer = Connect();
  EXPECT_EQ(window.log.back(), "Connected to Server: localhost(127.0.0.1)");
}

TEST_F(MemberSideTest, NoTargetLogsTheDisconnectThenReportsTheOpen) {
  serverName.clear();
  serverAddress.clear();
  QByteArrayList logAtError;
  window.onError = [&](const QByteArray&) { logAtError = window.log; };

  EXPECT_TRUE(Click());  // an attempt, though it fails at once (the focus goes on)
  EXPECT_EQ(window.errors, QByteArrayList{"Can't open ClientSocket"});
  EXPECT_EQ(logAtError, QByteArrayList{"Disonnected from Server: ()"});
  EXPECT_EQ(window.log, QByteArrayList{"Disonnected from Server: ()"});
  EXPECT_EQ(disconnects, 1);
  ExpectClosed();
  EXPECT_TRUE(window.failures.isEmpty());
}

// A refusal comes back from the event loop: the application's error box is asked for
// while the window still reads connecting, then the member is closed again.
TEST_F(MemberSideTest, RefusedAttemptShowsTheErrorThenCloses) {
  RecordingWindow refusedWindow;
  TNameList refusedNames;
  TMemberSide refused(refusedWindow, refusedNames, FreePort(), TestOptions());
  bool captionAtError = false;
  refusedWindow.onError = [&](const QByteArray&) { captionAtError = refusedWindow.memberOpen; };

  refused.Toggle({}, "127.0.0.1");
  EXPECT_TRUE(refused.ClientSock().Connecting());
  ASSERT_TRUE(WaitUntil([&] { return !refusedWindow.failures.isEmpty(); }));
  EXPECT_EQ(refusedWindow.failures, QByteArrayList{"非同期ｿｹｯﾄｴﾗｰ 111"});
  EXPECT_TRUE(captionAtError);
  EXPECT_FALSE(refused.ClientSock().Active());
  EXPECT_FALSE(refused.ClientSock().Connecting());
  EXPECT_EQ(refusedWindow.LastStatus(), TStatus::NotConnected);
  EXPECT_FALSE(refusedWindow.memberOpen);
  EXPECT_FALSE(refusedWindow.nameReadOnly);
  EXPECT_TRUE(refusedWindow.log.isEmpty());
  EXPECT_TRUE(refusedWindow.errors.isEmpty());

  // The button offers a fresh attempt.
  refused.Toggle({}, "127.0.0.1");
  EXPECT_TRUE(refused.ClientSock().Connecting());
  ASSERT_TRUE(WaitUntil([&] { return refusedWindow.failures.size() == 2; }));
  EXPECT_FALSE(refusedWindow.memberOpen);
}

// However the host ends the connection, the member still says goodbye, logs the end
// and is back in the closed state with its list emptied.
TEST_F(MemberSideTest, HostEndingTheConnectionLeavesTheMemberClosed) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case& c : {Case{"closed", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    window.log.clear();
    window.failures.clear();
    RawPeer peer = Connect();
    HostSends(peer, "Enter:Mia");
    ASSERT_EQ(names.Count(), 1);
    const QByteArray goodbye = "Disonnected from Server: localhost(127.0.0.1)";

    if (c.reset) {
      SpinFor(150ms);  // past the pacing, so that the goodbye is written at once
      peer.Reset();
      ASSERT_TRUE(WaitUntil([&] { return window.LogHas(goodbye); }));
      // One box, the reset's own: the goodbye over the failed connection sends nothing
      // and reports nothing.
      EXPECT_EQ(window.failures, QByteArrayList{"非同期ｿｹｯﾄｴﾗｰ 104"});
      EXPECT_TRUE(window.errors.isEmpty());
    } else {
      ::shutdown(peer.Fd(), SHUT_WR);  // the host ends its stream but still reads
      ASSERT_TRUE(WaitUntil([&] { return window.LogHas(goodbye); }));
      EXPECT_EQ(peer.ReadOnce(), "Exit:Mia");
      EXPECT_TRUE(peer.WaitClosed());
      EXPECT_TRUE(window.failures.isEmpty());
      EXPECT_TRUE(window.errors.isEmpty());
    }
    EXPECT_EQ(window.log.back(), goodbye);
    ExpectClosed();
    SpinFor(100ms);
    EXPECT_EQ(disconnects, 1);
    disconnects = 0;
  }
}

// Every connection sends at once, and finds a vanished peer gone within about 90 s.
TEST_F(MemberSideTest, ConnectionCarriesTheSocketOptions) {
  RawPeer peer = Connect();
  const int fd = OtherEndFd(peer);
  ASSERT_GE(fd, 0);
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

// A line whose send fails ends the connection first (the disconnect handling runs),
// then the failure is reported; the line still goes to the log and the box is emptied.
TEST_F(MemberSideTest, FailedSendEndsTheConnectionThenReports) {
  RawPeer peer = Connect();
  const int memberFd = OtherEndFd(peer);
  ASSERT_GE(memberFd, 0);
  SpinFor(150ms);  // past the pacing, so that the line is written at once
  peer.Reset();
  // The member's socket has the reset, but its event has not run yet.
  ASSERT_TRUE(KernelReports(memberFd, POLLIN | POLLERR | POLLHUP));

  QList<qsizetype> logSizeAtErrors;
  window.onError = [&](const QByteArray&) { logSizeAtErrors.append(window.log.size()); };
  // Still taken as sent: the window empties the box.
  EXPECT_TRUE(member->SendLine("into the void"));
  // Inside the disconnect handling the goodbye sends nothing over the failed connection
  // and reports nothing; the failed line is reported after that handling, alone.
  EXPECT_EQ(window.errors, QByteArrayList{"Can't send a message"});
  EXPECT_EQ(logSizeAtErrors, QList<qsizetype>{2});
  EXPECT_EQ(window.log,
            (QByteArrayList{"Connected to Server: localhost(127.0.0.1)",
                            "Disonnected from Server: localhost(127.0.0.1)", "into the void"}));
  ExpectClosed();
  SpinFor(100ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(window.log.size(), 3);
  EXPECT_TRUE(window.failures.isEmpty());
}

// A goodbye that fails on its own, over a connection that was still up when the user
// disconnected (the host's reset had reached the member's system, not yet the member),
// is reported as such, once; nothing else is.
TEST_F(MemberSideTest, AGoodbyeThatFailsOnItsOwnIsReported) {
  RawPeer peer = Connect();
  const int memberFd = OtherEndFd(peer);
  ASSERT_GE(memberFd, 0);
  SpinFor(150ms);  // past the pacing, so that the goodbye is written at once
  peer.Reset();
  ASSERT_TRUE(KernelReports(memberFd, POLLIN | POLLERR | POLLHUP));

  EXPECT_FALSE(Click());  // Disconnect
  EXPECT_EQ(window.errors, QByteArrayList{"Can't send a name"});
  ExpectClosed();
  SpinFor(100ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(window.errors.size(), 1);
  EXPECT_TRUE(window.failures.isEmpty());
}

// "Disconnect" during an attempt abandons it: the closed state at once, and neither a
// connect nor a disconnect event afterwards, though the host's side took the connection.
TEST_F(MemberSideTest, DisconnectDuringAnAttemptAbandonsIt) {
  EXPECT_TRUE(Click());
  ASSERT_TRUE(member->ClientSock().Connecting());
  EXPECT_FALSE(Click());
  ExpectClosed();

  std::optional<RawPeer> abandoned = host.Accept();
  ASSERT_TRUE(abandoned.has_value());
  QByteArray rest;
  EXPECT_TRUE(abandoned->WaitClosed(5s, &rest));
  EXPECT_TRUE(rest.isEmpty());  // no "Enter:", no "Exit:"
  SpinFor(200ms);
  EXPECT_TRUE(activeAtEvents.isEmpty());
  EXPECT_TRUE(window.log.isEmpty());
  EXPECT_TRUE(window.errors.isEmpty());
  EXPECT_TRUE(window.failures.isEmpty());
  ExpectClosed();

  RawPeer peer = Connect();  // a later attempt works as usual
  EXPECT_EQ(window.log, QByteArrayList{"Connected to Server: localhost(127.0.0.1)"});
}

// The socket alone, destroyed while connected: no event any more, but nothing that
// was still queued is lost.
TEST(ClientSocket, DestroyedWhileConnectedStillSendsWhatIsQueued) {
  RawListener host;
  auto sock = std::make_unique<TClientSocket>(host.Port(), TestOptions());
  int disconnects = 0;
  sock->OnDisconnect = [&](TCustomWinSocket*) { ++disconnects; };
  sock->Open({}, "127.0.0.1");
  std::optional<RawPeer> peer = host.Accept();
  ASSERT_TRUE(peer.has_value());
  ASSERT_TRUE(WaitUntil([&] { return sock->Active(); }));
  sock->Socket()->SendText("one");
  sock->Socket()->SendText("two");  // paced: waits in the queue
  sock.reset();
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(peer->ReadExactly(6), "onetwo");
  EXPECT_TRUE(peer->WaitClosed());
}

// The whole chat of this program: one host and two members on loopback.
TEST(MemberSideChat, TwoMembersAndAHostChatEndToEnd) {
  const quint16 port = FreePort();
  RecordingWindow hostWindow;
  TNameList hostNames;
  THostSide host(hostWindow, hostNames, port, TestOptions());
  host.OpenServer();
  ASSERT_EQ(hostWindow.LastStatus(), TStatus::Listening);

  struct Member {
    RecordingWindow window;
    TNameList names;
    std::unique_ptr<TMemberSide> side;
    bool Logged(const QByteArray& line) const { return window.LogHas(line); }
  };
  Member alice, bob;
  for (auto [member, name] : {std::pair{&alice, "Alice"}, std::pair{&bob, "Bob"}}) {
    member->side =
        std::make_unique<TMemberSide>(member->window, member->names, port, TestOptions());
    member->side->SetUserName(name);
  }

  alice.side->Toggle({}, "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return alice.names.Count() == 1; }));
  bob.side->Toggle({}, "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return bob.names.Count() == 2 && alice.names.Count() == 2; }));
  for (const Member* member : {&alice, &bob}) {
    EXPECT_EQ(Captions(member->names), (QByteArrayList{"Alice", "Bob"}));
    EXPECT_TRUE(member->Logged("Information: Aliceさんが入室しました。"));
    EXPECT_TRUE(member->Logged("Information: Bobさんが入室しました。"));
  }

  alice.side->SendLine("hi Bob");
  bob.side->SendLine("hi Alice");
  host.SendLine("Hana", "welcome");
  ASSERT_TRUE(WaitUntil([&] {
    return bob.Logged("<Alice> hi Bob") && alice.Logged("<Bob> hi Alice") &&
           alice.Logged("<Hana> welcome") && bob.Logged("<Hana> welcome");
  }));
  EXPECT_TRUE(alice.Logged("hi Bob"));
  EXPECT_FALSE(alice.Logged("<Alice> hi Bob"));
  EXPECT_TRUE(bob.Logged("hi Alice"));
  EXPECT_FALSE(bob.Logged("<Bob> hi Alice"));

  bob.side->Toggle({}, {});
  EXPECT_TRUE(bob.window.log.back().startsWith("Disonnected from Server: "));
  EXPECT_EQ(bob.names.Count(), 0);
  ASSERT_TRUE(WaitUntil([&] { return alice.Logged("Information: Bobさんが退室しました。"); }));
  EXPECT_EQ(Captions(alice.names), QByteArrayList{"Alice"});
  EXPECT_TRUE(hostWindow.LogHas("Information: Bobさんが退室しました。"));
  EXPECT_TRUE(alice.window.errors.isEmpty());
  EXPECT_TRUE(bob.window.errors.isEmpty());
  EXPECT_TRUE(hostWindow.errors.isEmpty());
  for (const Member* member : {&alice, &bob}) EXPECT_TRUE(member->window.failures.isEmpty());
  EXPECT_TRUE(hostWindow.failures.isEmpty());
}

}  // namespace
