// The socket layer's readiness set and deadlines. A watch that goes away inside a nested
// event loop is never called by the batch of events around that loop. Deadlines (kept in
// the reactor's heap) each run once, no sooner than their time and in the order of their
// times, whatever was started, moved and stopped before; a stopped one never runs.

#include "Reactor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "Wait.h"

using namespace std::chrono_literals;

namespace {

using Clock = TReactor::Clock;

TEST(Reactor, AWatchGoneInsideANestedLoopIsNotCalledByTheBatchAroundIt) {
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  ASSERT_EQ(::write(a[1], "a", 1), 1);  // a ready before b: first in the batch
  ASSERT_EQ(::write(b[1], "b", 1), 1);
  int callsA = 0, callsB = 0;
  std::unique_ptr<TWatch> watchB;
  // a's handler runs an event loop (as a modal box does), in which both are ready again
  // and b's handler makes b go; the batch that called a still holds b's event.
  TWatch watchA(a[0], [&](std::uint32_t) {
    if (++callsA > 1) return;
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
  });
  watchB = std::make_unique<TWatch>(b[0], [&](std::uint32_t) {
    ++callsB;
    watchB.reset();
  });
  watchA.WantRead(true);
  watchB->WantRead(true);
  ASSERT_TRUE(WaitUntil([&] { return callsA > 0 && !watchB; }, 2s));
  SpinFor(150ms);
  EXPECT_EQ(callsB, 1);
  watchA.Forget();
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

TEST(Deadlines, RunOnceEachInTheOrderOfTheirTimesWhateverWasMovedOrStopped) {
  constexpr int kCount = 300;
  std::mt19937 random(20261221);
  std::vector<int> ran;
  std::vector<Clock::time_point> due(kCount), ranAt(kCount);
  std::vector<std::unique_ptr<TDeadline>> deadlines;
  for (int i = 0; i < kCount; ++i) {
    deadlines.push_back(std::make_unique<TDeadline>([&, i] {
      ran.push_back(i);
      ranAt[size_t(i)] = Clock::now();
    }));
  }
  const Clock::time_point start = Clock::now() + 20ms;
  auto someTime = [&] { return start + std::chrono::microseconds(random() % 200000); };
  for (int i = 0; i < kCount; ++i) deadlines[size_t(i)]->Start(due[size_t(i)] = someTime());
  // A third moved (sooner or later), a tenth stopped, a few started twice at one time.
  std::vector<bool> stopped(kCount, false);
  for (int i = 0; i < kCount; i += 3) deadlines[size_t(i)]->Start(due[size_t(i)] = someTime());
  for (int i = 1; i < kCount; i += 10) {
    deadlines[size_t(i)]->Stop();
    stopped[size_t(i)] = true;
  }
  for (int i = 2; i < kCount; i += 50) deadlines[size_t(i)]->Start(due[size_t(i)]);
  int expected = 0;
  for (bool s : stopped) expected += s ? 0 : 1;

  ASSERT_TRUE(WaitUntil([&] { return int(ran.size()) >= expected; }, 5s));
  SpinFor(50ms);
  ASSERT_EQ(int(ran.size()), expected);
  for (size_t k = 0; k < ran.size(); ++k) {
    const int i = ran[k];
    EXPECT_FALSE(stopped[size_t(i)]) << i;
    EXPECT_GE(ranAt[size_t(i)], due[size_t(i)]) << i;
    EXPECT_FALSE(deadlines[size_t(i)]->Active()) << i;
    if (k > 0) {
      EXPECT_LE(due[size_t(ran[k - 1])], due[size_t(i)]) << "run " << k;
    }
  }
}

TEST(Deadlines, OneStartedAgainFromItsOwnHandlerRunsAgainAtTheNewTime) {
  int runs = 0;
  Clock::time_point second{};
  std::unique_ptr<TDeadline> deadline;
  deadline = std::make_unique<TDeadline>([&] {
    if (++runs == 1) deadline->Start(second = Clock::now() + 30ms);
  });
  deadline->Start(Clock::now() + 10ms);
  ASSERT_TRUE(WaitUntil([&] { return runs == 2; }, 2s));
  EXPECT_GE(Clock::now(), second);
  SpinFor(60ms);
  EXPECT_EQ(runs, 2);
}

}  // namespace
