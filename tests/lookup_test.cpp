// Name lookups never hold up the window: the host's reverse lookup of an arrival and the
// member's lookup of a host name run off the GUI thread, with a name server that never
// answers played by a resolver that holds its questions.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "FakeResolver.h"
#include "Hub.h"
#include "LatenessProbe.h"
#include "MemberSide.h"
#include "PrintBytes.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;

// A member arrives from 127.0.0.2, whose name the name server never gives; the others are
// named at once. The others chat on, the window's timer stays on time, and the arrival is
// logged (with no name) after at most the 2 s bound, with nothing it sent handled before.
TEST(HostLookup, ASilentNameServerHoldsUpNobodyAndTheArrivalWaitsAtMostTwoSeconds) {
  FakeResolver resolver;
  resolver.answer = [](const QByteArray& address) -> std::optional<FakeResolver::Answer> {
    if (address == "127.0.0.2") return std::nullopt;
    return FakeResolver::Answer{true, "localhost"};
  };
  TSocketOptions options;
  options.resolver = &resolver;
  Hub hub(options);
  std::vector<RawPeer> members = hub.Gather({"Alice", "Bob"});

  const qsizetype logged = hub.window.log.size();
  QElapsedTimer arrival;
  arrival.start();
  RawPeer slow = RawPeer::Connect(hub.port, "127.0.0.2");
  slow.Send("Enter:Slow");  // sent at once, handled only once the arrival is announced
  ASSERT_TRUE(WaitUntil([&] { return resolver.Held() == 1; }));

  LatenessProbe watch;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer line;
    line.start();
    members[0].Send("Message:line " + QByteArray::number(i));
    EXPECT_EQ(members[1].ReadOnce(1s), "Message:<Alice> line " + QByteArray::number(i));
    EXPECT_LT(line.elapsed(), 200);
    SpinFor(150ms);
  }
  EXPECT_LT(watch.WorstMs(), 50);
  EXPECT_EQ(hub.window.log.size(), logged + 5);  // the five lines, no arrival yet
  EXPECT_EQ(hub.host.ServerSock().ActiveConnections(), 2);

  ASSERT_TRUE(WaitUntil([&] { return hub.window.log.size() > logged + 5; }, 3s));
  EXPECT_GE(arrival.elapsed(), 1900);
  EXPECT_LE(arrival.elapsed(), 2500);
  EXPECT_EQ(hub.window.log[logged + 5], "Connected from Client: (127.0.0.2)");
  EXPECT_EQ(hub.window.connectionCount, 3);
  EXPECT_EQ(slow.ReadExactly(20), "Enter:AliceEnter:Bob");  // the roster, after the wait
  EXPECT_EQ(slow.ReadOnce(), "Enter:Slow");
  EXPECT_EQ(hub.window.log.back(), "Information: Slowさんが入室しました。");
  EXPECT_EQ(hub.Names(), (QList<QByteArray>{"Alice", "Bob", "Slow"}));

  // A name that comes too late changes nothing.
  resolver.Release({true, "late.example"});
  SpinFor(50ms);
  EXPECT_EQ(hub.window.log[logged + 5], "Connected from Client: (127.0.0.2)");
  slow.Close();
  EXPECT_TRUE(
      WaitUntil([&] { return hub.window.LogHas("Disconnected from Client: (127.0.0.2)"); }));
}

// Members that go while their names are still being looked up are announced at the
// limit, and leave at once: nothing is held, nobody stays listed or counted.
TEST(HostLookup, MembersGoneBeforeTheirNamesAreKnownArriveAndLeaveOnce) {
  FakeResolver resolver;
  resolver.answer = [](const QByteArray&) { return std::nullopt; };
  TSocketOptions options;
  options.resolver = &resolver;
  options.peerNameLimit = 300ms;
  Hub hub(options);
  for (int i = 0; i < 20; ++i) {
    RawPeer peer = RawPeer::Connect(hub.port);
    ASSERT_TRUE(WaitUntil([&] { return resolver.Asked() == i + 1; }));  // its name is asked
    peer.Reset();
  }
  // Announced after the limit, each finds its connection gone and leaves at once.
  ASSERT_TRUE(WaitUntil([&] {
    return hub.LogCountStartingWith("Disconnected from Client: ") == 20 &&
           hub.host.ServerSock().ActiveConnections() == 0;
  }));
  EXPECT_EQ(hub.LogCountStartingWith("Connected from Client: "), 20);
  EXPECT_EQ(hub.window.connectionCount, 0);
  EXPECT_EQ(resolver.Held(), 0);  // abandoned at the limit
}

class MemberLookup : public ::testing::Test {
 protected:
  MemberLookup() {
    options.resolver = &resolver;
    options.closeDrainLimit = 300ms;
    member = std::make_unique<TMemberSide>(window, names, host.Port(), options);
    member->SetUserName("Mia");
  }

  void ExpectClosed() {
    EXPECT_FALSE(member->ClientSock().Active());
    EXPECT_FALSE(member->ClientSock().Connecting());
    EXPECT_EQ(window.LastStatus(), TStatus::NotConnected);
    EXPECT_FALSE(window.memberOpen);
    EXPECT_FALSE(window.nameReadOnly);
  }

  FakeResolver resolver;
  TSocketOptions options;
  RawListener host;
  RecordingWindow window;
  TNameList names;
  std::unique_ptr<TMemberSide> member;
};

// While the host's name is being looked up the attempt is under way ("Connected",
// "Disconnect", the name read-only) and the window turns; "Disconnect" abandons it at
// once, and the answer, when it comes, is not acted on.
TEST_F(MemberLookup, DisconnectDuringAHangingLookupClosesAtOnce) {
  resolver.answer = [](const QByteArray&) { return std::nullopt; };
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(member->Toggle("silent.example", "127.0.0.1"));
  EXPECT_LT(clock.elapsed(), 100);
  EXPECT_TRUE(member->ClientSock().Connecting());
  EXPECT_EQ(window.LastStatus(), TStatus::Connected);
  EXPECT_TRUE(window.memberOpen);
  EXPECT_TRUE(window.nameReadOnly);
  LatenessProbe watch;
  SpinFor(300ms);
  EXPECT_LT(watch.WorstMs(), 50);

  EXPECT_FALSE(member->Toggle("silent.example", "127.0.0.1"));
  ExpectClosed();
  resolver.Release({true, "127.0.0.1"});
  EXPECT_FALSE(host.Accept(300ms).has_value());
  EXPECT_TRUE(window.log.isEmpty());
  EXPECT_TRUE(window.errors.isEmpty());
}

// A name that does not resolve fails as an open that failed: the disconnect line with no
// name and no address, the closed state, then "Can't open ClientSocket".
TEST_F(MemberLookup, ANameThatDoesNotResolveFailsAsAFailedOpen) {
  resolver.answer = [](const QByteArray&) { return std::nullopt; };
  QList<QByteArray> logAtError;
  window.onError = [&](const QByteArray&) { logAtError = window.log; };
  EXPECT_TRUE(member->Toggle("nowhere.example", "127.0.0.1"));
  resolver.Release({false, {}});
  EXPECT_EQ(window.errors, QList<QByteArray>{"Can't open ClientSocket"});
  EXPECT_EQ(logAtError, QList<QByteArray>{"Disonnected from Server: ()"});
  ExpectClosed();
  EXPECT_FALSE(host.Accept(200ms).has_value());
}

// The host's name found, the attempt goes on to it.
TEST_F(MemberLookup, AResolvedNameIsConnectedTo) {
  resolver.answer = [](const QByteArray& question) -> std::optional<FakeResolver::Answer> {
    if (question == "chat.example") return FakeResolver::Answer{true, "127.0.0.1"};
    return FakeResolver::Answer{true, "chat.example"};  // the reverse lookup of 127.0.0.1
  };
  member->Toggle("chat.example", "255.255.255.255");
  std::optional<RawPeer> peer = host.Accept();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->ReadOnce(), "Enter:Mia");
  EXPECT_EQ(window.log, QList<QByteArray>{"Connected to Server: chat.example(127.0.0.1)"});
}

}  // namespace
