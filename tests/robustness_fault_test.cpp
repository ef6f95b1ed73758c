// Members that go away badly: reset, closed while lines are being relayed to them,
// vanished without a word, or never reading. Each must leave exactly once, the others
// must be told, and the host's list and count must agree with the open connections.
// And more connections than the host has descriptors for.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QList>
#include <memory>

#include "BackgroundReader.h"
#include "Descriptors.h"
#include "ESocketError.h"
#include "Hub.h"
#include "MemberSide.h"
#include "PrivateNetwork.h"
#include "TestOptions.h"
#include "Wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The host's view is consistent: it lists exactly `expected`, and its count, its
// connection list and the open connections all say the same number.
void ExpectConsistent(Hub& hub, const QList<QByteArray>& expected, int open) {
  EXPECT_TRUE(WaitUntil([&] { return hub.host.ServerSock().ActiveConnections() == open; }))
      << "connections still held: " << hub.host.ServerSock().ActiveConnections();
  EXPECT_EQ(hub.Names(), expected);
  EXPECT_EQ(hub.window.connectionCount, open);
  EXPECT_EQ(hub.host.ServerSock().OpenConnections(), open);
}

// `stream` is `messages` in order, with `inserted` exactly once between two of them.
void ExpectInOrderWithOne(const QByteArray& stream, const QList<QByteArray>& messages,
                          const QByteArray& inserted) {
  ASSERT_EQ(CountOf(stream, inserted), 1) << "in a stream of " << stream.size() << " bytes";
  const qsizetype at = stream.indexOf(inserted);
  QByteArray rest = stream;
  rest.remove(at, inserted.size());
  QByteArray expected;
  bool onABoundary = at == 0;
  for (const QByteArray& message : messages) {
    expected += message;
    onABoundary = onABoundary || expected.size() == at;
  }
  EXPECT_TRUE(onABoundary) << "inside a message, at byte " << at;
  EXPECT_EQ(rest.size(), expected.size());
  EXPECT_TRUE(rest == expected) << "the lines arrived changed or out of order";
}

enum class Ending { Reset, Close };

class EndedMidRelay : public ::testing::TestWithParam<Ending> {};

// A member of our own code sends 40 lines; the victim reads a few of their relays and
// then ends its connection while the rest are still on their way to it.
TEST_P(EndedMidRelay, LeavesOnceAndTheOthersGetEveryLine) {
  TSocketOptions options = WithoutRateLimits();
  options.messageSpacing = milliseconds(3);
  options.closeDrainLimit = milliseconds(300);
  Hub hub(options);
  RawPeer victim = hub.Announce("Victim");
  RawPeer bob = hub.Announce("Bob", {&victim});

  RecordingWindow senderWindow;
  TNameList senderNames;
  TMemberSide alice(senderWindow, senderNames, hub.port, options);
  alice.SetUserName("Alice");
  alice.Toggle({}, "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return senderNames.Count() == 3; }));
  EXPECT_EQ(victim.ReadExactly(11), "Enter:Alice");
  EXPECT_EQ(bob.ReadExactly(11), "Enter:Alice");

  QList<QByteArray> relays;
  for (int i = 0; i < 40; ++i) {
    alice.SendLine("line " + QByteArray::number(i));
    relays.append("Message:<Alice> line " + QByteArray::number(i));
  }
  QByteArray firstFew;
  for (int i = 0; i < 5; ++i) firstFew += relays[i];
  EXPECT_EQ(victim.ReadExactly(firstFew.size()), firstFew);
  if (GetParam() == Ending::Reset) {
    victim.Reset();
  } else {
    victim.Close();
  }

  QByteArray all;
  for (const QByteArray& relay : relays) all += relay;
  const QByteArray bobGot = bob.ReadExactly(all.size() + 11, seconds(10));
  ExpectInOrderWithOne(bobGot, relays, "Exit:Victim");
  EXPECT_TRUE(bob.Silent(milliseconds(100)));

  ASSERT_TRUE(WaitUntil([&] { return senderNames.Count() == 2; }));
  EXPECT_EQ(senderNames.Caption(0), "Bob");
  EXPECT_EQ(senderWindow.log.count(LeftLine("Victim")), 1);
  EXPECT_EQ(hub.LogCount(LeftLine("Victim")), 1);
  EXPECT_EQ(hub.LogCountStartingWith("Disconnected from Client: "), 1);
  ExpectConsistent(hub, {"Bob", "Alice"}, 2);
  // Reported once however the end was noticed: on a read ("非同期ｿｹｯﾄｴﾗｰ 104"), on a
  // queued write, or on a relay's send ("Can't broadcast a message"). A close is
  // reported only when the victim's kernel answered a later relay with a reset.
  const qsizetype reports = hub.window.failures.size() + hub.window.errors.size();
  if (GetParam() == Ending::Reset) {
    EXPECT_EQ(reports, 1);
  } else {
    EXPECT_LE(reports, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedMidRelay, ::testing::Values(Ending::Reset, Ending::Close),
                         [](const auto& info) {
                           return info.param == Ending::Reset ? "Reset" : "Close";
                         });

// The machine of a member disappears: from a moment on, no packet to or from its address
// gets through (a firewall rule in a private network namespace), so the host gets no
// close and no reset, only silence. With nothing to send to it, the shortened keepalive
// finds it gone; with a line on its way to it, the unacknowledged data does, as soon.
class Vanished : public ::testing::TestWithParam<bool> {};

TEST_P(Vanished, MemberIsFoundGoneAndLeavesOnce) {
  const bool chatGoesOn = GetParam();
  PrivateNetwork network;
  if (!network.Ready()) GTEST_SKIP() << "needs a private network namespace (root)";
  if (!RunProgram({"nft", "add", "table", "ip", "vanish"}) ||
      !RunProgram({"nft", "add chain ip vanish in { type filter hook input priority 0; }"})) {
    GTEST_SKIP() << "needs nft (nftables) to drop a member's packets";
  }

  TSocketOptions options;
  options.messageSpacing = milliseconds(3);
  options.closeDrainLimit = milliseconds(300);
  options.keepAliveIdleSeconds = 1;
  options.keepAliveIntervalSeconds = 1;
  options.keepAliveProbes = 2;
  Hub hub(options);
  RawPeer alice = hub.Announce("Alice");
  RawPeer ghost = hub.Announce("Ghost", {&alice}, {}, "127.0.0.2");
  RawPeer bob = hub.Announce("Bob", {&alice, &ghost});

  ASSERT_TRUE(RunProgram({"nft", "add rule ip vanish in ip saddr 127.0.0.2 drop"}));
  ASSERT_TRUE(RunProgram({"nft", "add rule ip vanish in ip daddr 127.0.0.2 drop"}));
  if (chatGoesOn) {
    bob.Send("Message:anyone there?");
    EXPECT_EQ(alice.ReadExactly(27), "Message:<Bob> anyone there?");
  }

  // Idle 1 s, then 2 probes 1 s apart (or 3 s without an acknowledgement): gone after
  // about 3 s, where the defaults would take about 90 s.
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(alice.ReadExactly(10, seconds(10)), "Exit:Ghost");
  EXPECT_LT(timer.elapsed(), 8000);
  EXPECT_EQ(bob.ReadExactly(10, seconds(1)), "Exit:Ghost");
  EXPECT_TRUE(alice.Silent(milliseconds(200)));
  EXPECT_EQ(hub.LogCount(LeftLine("Ghost")), 1);
  EXPECT_EQ(hub.LogCountStartingWith("Disconnected from Client: "), 1);
  ASSERT_EQ(hub.window.failures.size(), 1);
  EXPECT_EQ(hub.window.failures[0], "非同期ｿｹｯﾄｴﾗｰ 110");  // ETIMEDOUT
  ExpectConsistent(hub, {"Alice", "Bob"}, 2);
}

INSTANTIATE_TEST_SUITE_P(Traffic, Vanished, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WhileALineIsOnItsWay" : "WhileIdle";
});

// A member that never reads: the kernel's buffers fill, then the host's queue for it
// reaches its bound, and the next relay ends it as a failed send. Everyone else keeps
// getting every line, in order, throughout.
TEST(NeverReads, EndedAtTheQueueBoundWhileTheOthersGetEveryLine) {
  TSocketOptions options = WithoutRateLimits();
  options.messageSpacing = milliseconds(1);
  options.sendQueueBound = 64 * 1024;
  options.closeDrainLimit = milliseconds(300);
  Hub hub(options);
  RawPeer sender = hub.Announce("Sender");
  RawPeer first = hub.Announce("First", {&sender});
  auto smallWindow = [](int fd) {
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  };
  RawPeer sleeper = hub.Announce("Sleeper", {&sender, &first}, smallWindow);
  RawPeer second = hub.Announce("Second", {&sender, &first, &sleeper});
  BackgroundReader firstReads(first.Fd());
  BackgroundReader secondReads(second.Fd());

  // Each line is sent once the previous one has reached both readers, so the host
  // reads every line apart. 16 KiB lines; at most 4000 of them (64 MiB).
  QList<QByteArray> relays;
  qsizetype expected = 0;
  const QByteArray filler(16 * 1024, 'x');
  int afterEnd = -1;
  for (int i = 0; i < 4000 && afterEnd < 5; ++i) {
    const QByteArray line = QByteArray::number(i) + " " + filler;
    sender.Send("Message:" + line);
    relays.append("Message:<Sender> " + line);
    expected += relays.back().size();
    const bool ended = hub.Names().size() == 3;
    ASSERT_TRUE(WaitUntil([&] {
      const qsizetype exit = (ended || hub.Names().size() == 3) ? 12 : 0;
      return firstReads.Bytes() == expected + exit && secondReads.Bytes() == expected + exit;
    })) << "line "
        << i << " did not reach both readers";
    if (hub.Names().size() == 3) ++afterEnd;
  }
  ASSERT_EQ(afterEnd, 5) << "the sleeper was never ended";
  ExpectInOrderWithOne(firstReads.All(), relays, "Exit:Sleeper");
  ExpectInOrderWithOne(secondReads.All(), relays, "Exit:Sleeper");
  EXPECT_EQ(hub.window.errors, QList<QByteArray>{"Can't broadcast a message"});
  EXPECT_EQ(hub.LogCount(LeftLine("Sleeper")), 1);
  EXPECT_EQ(hub.LogCountStartingWith("Disconnected from Client: "), 1);
  ExpectConsistent(hub, {"Sender", "First", "Second"}, 3);
  EXPECT_GT(relays.size(), 4) << "the bound should take more than the first few lines";
}

// Lets this process open exactly `spare` more descriptors, for one scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    // New descriptors take the lowest free number: fill the gaps, then the limit is
    // the lowest free number plus `spare`.
    int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    while (next >= 0 && next < HighestOpen()) {
      fillers_.push_back(next);
      next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (next < 0) return;
    ::close(next);
    rlimit tight = previous_;
    tight.rlim_cur = rlim_t(next + spare);
    ready_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorLimit() {
    ::setrlimit(RLIMIT_NOFILE, &previous_);
    for (int fd : fillers_) ::close(fd);
  }
  bool Ready() const { return ready_; }

 private:
  static int HighestOpen() {
    int highest = -1;
    for (int fd = 0; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    }
    return highest;
  }
  rlimit previous_{};
  std::vector<int> fillers_;
  bool ready_ = false;
};

// Anyone can open more connections than the host has descriptors for. The host reports
// the failed accept once, turns the connections it cannot take away (closed at once,
// not left waiting), goes on serving the members it has, and takes new ones again once
// descriptors are free.
TEST(OutOfDescriptors, ExcessConnectionsAreTurnedAwayAndTheHostGoesOn) {
  TSocketOptions options;
  options.messageSpacing = milliseconds(3);
  options.closeDrainLimit = milliseconds(300);
  Hub hub(options);
  RawPeer alice = hub.Announce("Alice");
  RawPeer bob = hub.Announce("Bob", {&alice});

  // The newcomers' sockets exist before the limit; connecting takes no descriptor.
  std::vector<RawPeer> newcomers;
  for (int i = 0; i < 4; ++i) newcomers.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
  auto connect = [&](RawPeer& peer) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(hub.port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(peer.Fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  };
  // UBSan checks a virtual call on a type that it has not met yet with the help of a
  // pipe; let it meet the error's way to the window before the descriptors run out.
  hub.host.ServerSock().OnError(ESocketError::ApiFailure(EMFILE, "accept"));
  hub.window.failures.clear();
  {
    DescriptorLimit limit(1);
    ASSERT_TRUE(limit.Ready());
    ASSERT_TRUE(connect(newcomers[0]));  // takes the last descriptor
    ASSERT_TRUE(WaitUntil([&] { return hub.host.ServerSock().ActiveConnections() == 3; }));
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(connect(newcomers[i]));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(newcomers[i].WaitClosed()) << "newcomer " << i;
    SpinFor(milliseconds(100));
    EXPECT_EQ(hub.window.failures.size(), 1);
    if (!hub.window.failures.isEmpty()) {
      EXPECT_TRUE(hub.window.failures[0].endsWith("(24) ('accept' API)"))
          << hub.window.failures[0].data();
    }
    alice.Send("Message:still here");
    EXPECT_EQ(bob.ReadExactly(26), "Message:<Alice> still here");
  }
  EXPECT_EQ(hub.host.ServerSock().ActiveConnections(), 3);
  EXPECT_EQ(hub.window.connectionCount, 3);
  RawPeer carol = hub.Announce("Carol", {&alice, &bob});
  EXPECT_EQ(hub.Names(), (QList<QByteArray>{"Alice", "Bob", "Carol"}));
}

}  // namespace
