// Arrivals paced per source address: a peer that comes and goes five times a second
// cannot hold up the members (every arrival costs each of them an "Enter:", its line a
// "Message:", its departure an "Exit:", and a member can be sent 10 messages a second),
// while a group behind one address and a person who reconnects now and then are let in
// as before. The program's own figures (TSocketOptions::arrivals) throughout. The churn
// runs for 12 s here; the DISABLED_ variant runs it for a minute by hand
// (--gtest_also_run_disabled_tests --gtest_filter='*Minute*'). Each test prints what it
// measured.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "Descriptors.h"
#include "FakeResolver.h"
#include "Hub.h"
#include "TimedReads.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

TSocketOptions Options() {
  TSocketOptions options;  // the program's figures
  options.closeDrainLimit = 300ms;
  options.resolver = &NamelessResolver();  // no name server asked for each machine
  return options;
}

// A socket from `from` to the host, connected (the host's system accepts it whatever
// the host does with it); -1 when that fails.
int ConnectFrom(const QByteArray& from, quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(port);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One address that arrives, announces itself, says a line and leaves `perSecond` times
// a second, on a thread of its own, every third time with a reset. It never waits for
// the host: whether it was let in or not, it goes on as a script would.
class Churner {
 public:
  Churner(quint16 port, QByteArray from, int perSecond)
      : port_(port),
        from_(std::move(from)),
        period_(1000ms / perSecond),
        thread_([this] { Run(); }) {}
  ~Churner() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Visits() const { return visits_; }

 private:
  void Run() {
    Clock::time_point next = Clock::now();
    for (int visit = 0; !stop_; ++visit) {
      const int fd = ConnectFrom(from_, port_);
      if (fd >= 0) {
        ++visits_;
        const QByteArray enter = "Enter:c" + QByteArray::number(visit);
        ::send(fd, enter.constData(), size_t(enter.size()), MSG_NOSIGNAL);
        std::this_thread::sleep_for(40ms);  // apart from its line, as typed
        const QByteArray line = "Message:hello from c" + QByteArray::number(visit);
        ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
        std::this_thread::sleep_for(40ms);
        if (visit % 3 == 2) {
          linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
      }
      std::this_thread::sleep_until(next += period_);
    }
  }

  quint16 port_;
  QByteArray from_;
  std::chrono::milliseconds period_;
  std::atomic<bool> stop_{false};
  std::atomic<int> visits_{0};
  std::thread thread_;
};

struct SteadyLine {
  int sender;
  QByteArray relayed;
  Clock::time_point sent;
};

// 10 steady members from machines of their own, each sending a line every 2 s, beside
// one address churning 5 times a second for `duration`; a newcomer from another address
// arrives 3 s in. Every steady line reaches every other steady member within 1 s, the
// newcomer is listed within 10 s, and memory and descriptors end where they started.
void ChurnBesideSteadyMembers(std::chrono::seconds duration) {
  constexpr int kSteady = 10;
  Hub hub(Options());
  std::vector<RawPeer> steady;
  TimedReads reads;
  for (int i = 0; i < kSteady; ++i) {
    steady.push_back(hub.Join({}, MachineAddress(4, i).constData()));
    reads.Add(steady.back().Fd());
    steady.back().Send("Enter:s" + QByteArray::number(i));
    ASSERT_TRUE(WaitUntil([&] { return hub.names.Count() == i + 1; }));
  }
  SpinFor(2s);  // the rosters have left
  const int descriptorsBefore = OpenDescriptorCount();
  const long rssBefore = ResidentKiB();

  std::vector<SteadyLine> lines;
  Churner churner(hub.port, "127.0.5.1", 5);
  int newcomer = -1;
  QElapsedTimer newcomerListed;
  std::optional<qint64> newcomerMs;
  const Clock::time_point start = Clock::now();
  for (int k = 0; Clock::now() - start < duration; ++k) {
    // Member i speaks at i * 200 ms into every 2 s: five lines a second in all.
    const Clock::time_point due = start + k * 200ms;
    WaitUntil([&] { return Clock::now() >= due; }, 1s);
    const int sender = k % kSteady;
    const QByteArray text = "S" + QByteArray::number(k);
    steady[size_t(sender)].Send("Message:" + text);
    lines.push_back(
        {sender, "Message:<s" + QByteArray::number(sender) + "> " + text, Clock::now()});
    if (k == 15) {
      newcomer = ConnectFrom("127.0.6.1", hub.port);
      ::send(newcomer, "Enter:newcomer", 14, MSG_NOSIGNAL);
      newcomerListed.start();
    }
    if (newcomer >= 0 && !newcomerMs && hub.Names().contains("newcomer")) {
      newcomerMs = newcomerListed.elapsed();
    }
  }
  churner.Stop();
  if (!newcomerMs && WaitUntil([&] { return hub.Names().contains("newcomer"); }, 10s)) {
    newcomerMs = newcomerListed.elapsed();
  }

  // Every steady line at every other steady member, once, within 1 s.
  SpinFor(1500ms);
  int deliveries = 0;
  int late = 0;
  int missing = 0;
  int merged = 0;
  double worst = 0;
  for (int member = 0; member < kSteady; ++member) {
    const std::vector<TimedReads::Read> got = reads.Of(member);
    for (const TimedReads::Read& read : got) merged += SplitAtCommandWords(read.bytes).size() > 1;
    for (const SteadyLine& line : lines) {
      if (line.sender == member) continue;
      const auto read = std::find_if(got.begin(), got.end(), [&](const TimedReads::Read& r) {
        return r.bytes.contains(line.relayed);
      });
      if (read == got.end()) {
        ++missing;
        continue;
      }
      ++deliveries;
      worst = std::max(worst, Ms(read->at - line.sent));
      late += read->at - line.sent > 1s ? 1 : 0;
    }
  }
  const int admitted = hub.LogCountStartingWith("Information: c") / 2;

  // The newcomer and the churn gone, the host holds what it held before.
  ::close(newcomer);
  ASSERT_TRUE(WaitUntil([&] { return hub.host.ServerSock().ActiveConnections() == kSteady; }));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptorsBefore; }))
      << OpenDescriptorCount() << " descriptors open, " << descriptorsBefore << " before";
  const long rssAfter = ResidentKiB();
  std::printf(
      "churn for %lld s: %d visits, %d let in; %d steady deliveries, the slowest %.1f ms; the "
      "newcomer listed after %lld ms; memory %+ld KiB\n",
      (long long)duration.count(), churner.Visits(), admitted, deliveries, worst,
      (long long)newcomerMs.value_or(-1), rssAfter - rssBefore);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(late, 0) << "the slowest took " << worst << " ms";
  EXPECT_EQ(merged, 0);
  EXPECT_TRUE(hub.Names().contains("newcomer") || hub.LogCount(LeftLine("newcomer")) == 1);
  EXPECT_LT(newcomerMs.value_or(100000), 10000);
  EXPECT_GT(churner.Visits(), int(duration.count()) * 4);
  EXPECT_EQ(hub.host.ServerSock().Waiting(), 0);
  EXPECT_LT(rssAfter - rssBefore, 4 * 1024) << "KiB";
}

TEST(Churn, APeerThatComesAndGoesFiveTimesASecondHoldsUpNobody) {
  ChurnBesideSteadyMembers(12s);
}

TEST(Churn, DISABLED_APeerThatComesAndGoesFiveTimesASecondForAMinute) {
  ChurnBesideSteadyMembers(60s);
}

// A terminal server: 50 people behind one address arrive at once and stay. The first
// 25 are let in at once, then one a second: all are listed within 30 s.
TEST(Arrivals, FiftyFromOneAddressAtOnceAreAllListedWithinThirtySeconds) {
  Hub hub(Options());
  std::vector<int> people;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 50; ++i) {
    people.push_back(ConnectFrom("127.0.7.1", hub.port));
    ASSERT_GE(people.back(), 0);
    const QByteArray enter = "Enter:p" + QByteArray::number(i);
    ::send(people.back(), enter.constData(), size_t(enter.size()), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(WaitUntil([&] { return hub.names.Count() >= 25; }, 5s));
  const qint64 burstMs = clock.elapsed();
  ASSERT_TRUE(WaitUntil([&] { return hub.names.Count() == 50; }, 30s));
  const qint64 allMs = clock.elapsed();
  std::printf("50 from one address: 25 listed after %lld ms, all 50 after %lld ms\n",
              (long long)burstMs, (long long)allMs);
  EXPECT_LT(allMs, 30000);
  EXPECT_EQ(hub.host.ServerSock().Waiting(), 0);
  for (int fd : people) ::close(fd);
}

// A person whose connection drops after 5 s (a close, or a reset every other time) and
// who comes straight back, three times: each time listed at once, never made to wait.
// (A stay of 10 s or more costs nothing extra; this shape costs the most a person does.)
TEST(Arrivals, APersonWhoReconnectsThreeTimesInAMinuteNeverWaits) {
  Hub hub(Options());
  RawPeer witness = hub.Announce("witness", {}, {}, "127.0.8.1");
  qint64 slowest = 0;
  for (int visit = 0; visit < 4; ++visit) {
    QElapsedTimer clock;
    clock.start();
    RawPeer person(ConnectFrom("127.0.8.2", hub.port));
    person.Send("Enter:person");
    ASSERT_TRUE(WaitUntil([&] { return hub.Names().contains("person"); }, 5s)) << "visit " << visit;
    slowest = std::max(slowest, clock.elapsed());
    person.Send("Message:back again");
    EXPECT_TRUE(WaitUntil([&] { return hub.window.LogHas("<person> back again"); }));
    SpinFor(visit < 3 ? 5s : 0s);
    visit % 2 ? person.Reset() : person.Close();
    ASSERT_TRUE(WaitUntil([&] { return !hub.Names().contains("person"); }));
  }
  std::printf("a person back three times: listed within %lld ms each time\n", (long long)slowest);
  EXPECT_LT(slowest, 500);
  EXPECT_EQ(hub.host.ServerSock().Waiting(), 0);
}

}  // namespace
