// A fan-out's two ways to the kernel, each forced: one send() per connection (the path
// where io_uring is missing or refused) and all the sends of a fan-out in one io_uring
// submission (skipped only where this system refuses io_uring). Either way every member
// gets every message once and in order; a message larger than the socket takes leaves in
// pieces, the next waiting for it; and members whose sends fail leave once each while the
// others are served, each message in a read of its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <vector>

#include "Hub.h"
#include "PrintBytes.h"
#include "RawPeer.h"
#include "SendBatch.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

enum class EWay { OneSendEach, OneSubmission };

std::string WayName(const ::testing::TestParamInfo<EWay>& info) {
  return info.param == EWay::OneSendEach ? "OneSendEach" : "OneSubmission";
}

TSocketOptions OptionsFor(EWay way) {
  TSocketOptions options;
  options.batchedFanOutFrom = way == EWay::OneSendEach ? 0 : 1;
  return options;
}

class FanOutSends : public ::testing::TestWithParam<EWay> {
 protected:
  void SetUp() override {
    if (GetParam() == EWay::OneSubmission && !TSendBatch::Available())
      GTEST_SKIP() << "this system refuses io_uring";
  }

  Hub hub{OptionsFor(GetParam())};
};

TEST_P(FanOutSends, EveryMemberGetsEveryLineOnceAndNothingElse) {
  RawPeer alice = hub.Announce("Alice");
  std::vector<RawPeer> members;
  std::vector<RawPeer*> readers;
  for (int i = 0; i < 40; ++i) members.push_back(hub.Join({}, MachineAddress(9, i).constData()));
  for (RawPeer& member : members) readers.push_back(&member);
  const std::vector<int> once(readers.size(), 1);
  ASSERT_EQ(ReadEach(readers, once), std::vector<QList<QByteArray>>(40, {"Enter:Alice"}));

  for (int i = 0; i < 6; ++i) {
    SpinFor(150ms);  // a person's pace, within the host's allowance
    alice.Send("Message:line " + QByteArray::number(i));
    const QByteArray relayed = "Message:<Alice> line " + QByteArray::number(i);
    ASSERT_EQ(ReadEach(readers, once), std::vector<QList<QByteArray>>(40, {relayed})) << i;
  }
  EXPECT_TRUE(members.back().Silent(200ms));
  EXPECT_TRUE(alice.Silent(50ms));
  EXPECT_TRUE(hub.window.errors.isEmpty());
}

TEST_P(FanOutSends, AMessageLargerThanTheSocketTakesLeavesInPiecesAndTheNextWaitsForIt) {
  RawPeer alice = hub.Announce("Alice");
  RawPeer slow = hub.Join([](int fd) {
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  });
  EXPECT_EQ(slow.ReadOnce(), "Enter:Alice");
  // The host's end of the connection takes little at a time, so that each large relay
  // is written in pieces; the slow member reads nothing until every line has been sent.
  const int hostEnd = OtherEndFd(slow);
  ASSERT_GE(hostEnd, 0);
  const int little = 4096;
  ASSERT_EQ(::setsockopt(hostEnd, SOL_SOCKET, SO_SNDBUF, &little, sizeof little), 0);

  QByteArray expected;
  for (int i = 0; i < 4; ++i) {
    SpinFor(150ms);  // the first finds the queue idle and leaves as it is posted
    const QByteArray payload = QByteArray(30000, char('a' + i));
    alice.Send("Message:" + payload);
    expected += "Message:<Alice> " + payload;
  }
  SpinFor(200ms);
  const QByteArray got = slow.ReadExactly(expected.size(), 10s);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the relays arrived changed or out of order";
  EXPECT_TRUE(slow.Silent(200ms));
  EXPECT_TRUE(hub.window.errors.isEmpty());
}

TEST_P(FanOutSends, MembersWhoseSendsFailLeaveOnceEachWhileTheOthersAreServed) {
  std::vector<RawPeer> members = hub.Gather({"Alice", "Bob", "Carol", "Dave"});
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
  // The relay's sends fail on Bob and Carol before the event loop has seen them go; each
  // leaves once, its departure relayed to those still there.
  hub.host.ServerSockClientRead(hub.host.ServerSock().Connections(0));

  EXPECT_EQ(hub.window.errors, QList<QByteArray>(2, "Can't broadcast a message"));
  EXPECT_EQ(ReadEach({&alice, &dave}, {2, 3}),
            (std::vector<QList<QByteArray>>{{"Exit:Bob", "Exit:Carol"},
                                            {"Message:<Alice> hi", "Exit:Bob", "Exit:Carol"}}));
  EXPECT_TRUE(alice.Silent(300ms));
  EXPECT_TRUE(dave.Silent(50ms));
  EXPECT_EQ(hub.Names(), (QList<QByteArray>{"Alice", "Dave"}));
  EXPECT_EQ(hub.window.connectionCount, 2);
  EXPECT_TRUE(hub.window.failures.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, FanOutSends,
                         ::testing::Values(EWay::OneSendEach, EWay::OneSubmission), WayName);

}  // namespace
