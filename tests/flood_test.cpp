// One peer cannot hurt the others: raw peers that flood the host, fill its name list, or
// play a host that floods a member. Honest members are never slowed, merged or ended;
// the window keeps turning and memory stays bounded. Each attack runs for a few seconds
// here; the DISABLED_ variants run it for a minute by hand
// (--gtest_also_run_disabled_tests --gtest_filter='*Minute*').

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ConversationLog.h"
#include "Descriptors.h"
#include "Hub.h"
#include "LatenessProbe.h"
#include "MainUnit.h"
#include "MemberSide.h"
#include "ScriptedBoxes.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Members that only read, on a thread of their own (a member reads as soon as bytes are
// there, whatever the host's loop does). Each read is one message to a member; reads
// holding `marker` are kept with their time, the rest only counted.
class Listeners {
 public:
  Listeners(std::vector<RawPeer>& members, QByteArray marker)
      : marker_(std::move(marker)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (size_t i = 0; i < members.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, members[i].Fd(), &event);
      fds_.push_back(members[i].Fd());
    }
    kept_.resize(members.size());
    ended_.resize(members.size(), false);
    thread_ = std::thread([this] { Run(); });
  }
  ~Listeners() {
    stop_ = true;
    thread_.join();
    ::close(epoll_);
  }

  struct Read {
    QByteArray bytes;
    Clock::time_point at;
  };
  std::vector<Read> Kept(size_t member) const {
    std::lock_guard lock(mutex_);
    return kept_[member];
  }
  bool Ended(size_t member) const {
    std::lock_guard lock(mutex_);
    return ended_[member];
  }
  long long Reads() const { return reads_; }

 private:
  void Run() {
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    epoll_event events[64];
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events, 64, 20);
      for (int i = 0; i < n; ++i) {
        const size_t member = events[i].data.u64;
        const ssize_t got =
            ::recv(fds_[member], buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        std::lock_guard lock(mutex_);
        if (got <= 0) {
          ended_[member] = true;
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[member], nullptr);
          continue;
        }
        ++reads_;
        const QByteArray bytes = QByteArray::fromRawData(buffer.constData(), got);
        if (bytes.contains(marker_)) {
          kept_[member].push_back({QByteArray(buffer.constData(), got), Clock::now()});  // a copy
        }
      }
    }
  }

  QByteArray marker_;
  int epoll_;
  std::vector<int> fds_;
  mutable std::mutex mutex_;
  std::vector<std::vector<Read>> kept_;
  std::vector<bool> ended_;
  std::atomic<long long> reads_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A raw peer that sends `line` over and over on a thread of its own: as fast as the
// socket takes it (period 0), or one every period. Stops when ended or destroyed.
class Flooder {
 public:
  Flooder(RawPeer& peer, QByteArray line, std::chrono::microseconds period)
      : fd_(peer.Fd()), line_(std::move(line)), period_(period), thread_([this] { Run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }
  bool Ended() const { return ended_; }
  long long Sent() const { return sent_; }

 private:
  void Run() {
    QByteArray burst;
    while (burst.size() < 64 * 1024) burst += line_;
    auto next = Clock::now();
    while (!stop_) {
      const QByteArray& bytes = period_.count() == 0 ? burst : line_;
      const ssize_t n = ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
      if (n < 0 && errno != EINTR) {
        ended_ = true;
        return;
      }
      sent_ += n > 0 ? n : 0;
      if (period_.count() > 0) std::this_thread::sleep_until(next += period_);
    }
  }

  int fd_;
  QByteArray line_;
  std::chrono::microseconds period_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

// The real window hosting on a free port, with members made of plain sockets.
class FloodedHost : public ::testing::Test {
 protected:
  FloodedHost() {
    form->show();
    form->ServerMode->setChecked(true);
  }

  // Members that announce themselves one after another and read nothing yet.
  std::vector<RawPeer> Quiet(int count) {
    const int before = form->Names().Count();
    std::vector<RawPeer> quiet;
    for (int i = 0; i < count; ++i) {
      quiet.push_back(RawPeer::Connect(port));
      quiet.back().Send("Enter:q" + QByteArray::number(i));
    }
    EXPECT_TRUE(WaitUntil([&] { return form->Names().Count() == before + count; }, 10s));
    return quiet;
  }

  // Honest members send a line every 2 s, in turn, while `attack` goes on for
  // `duration`. Every honest line must reach every quiet member within 1 s, in a read of
  // its own, and nobody honest may be ended; the window's timer stays on time and
  // memory grows by 64 MiB at the most.
  void ExpectHonestLinesUnharmed(std::chrono::seconds duration, const std::function<void()>& attack,
                                 const std::function<bool()>& attackerContained) {
    std::vector<RawPeer> quiet = Quiet(20);
    Listeners listeners(quiet, "<h");
    std::vector<RawPeer> honest;
    honest.push_back(hub.Announce("h0"));
    honest.push_back(hub.Announce("h1"));
    Listeners alsoReading(honest, "\x01");  // honest members read what they are sent
    SpinFor(2500ms);  // the rosters and the arrivals have been sent to everybody
    const long before = ResidentKiB();
    LatenessProbe watch;
    attack();

    std::map<QByteArray, Clock::time_point> sent;
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < duration; ++i) {
      const QByteArray line = "Message:line " + QByteArray::number(i);
      honest[i % 2].Send(line);
      sent["Message:<h" + QByteArray::number(i % 2) + "> line " + QByteArray::number(i)] =
          Clock::now();
      SpinFor(1000ms);
    }
    SpinFor(1500ms);
    const long grown = ResidentKiB() - before;

    Clock::duration slowest{};
    for (size_t member = 0; member < quiet.size(); ++member) {
      const std::vector<Listeners::Read> got = listeners.Kept(member);
      std::map<QByteArray, Clock::time_point> arrived;
      for (const Listeners::Read& read : got) {
        EXPECT_TRUE(sent.count(read.bytes)) << "merged or changed: " << read.bytes.left(80).data();
        arrived.emplace(read.bytes, read.at);
      }
      for (const auto& [line, at] : sent) {
        ASSERT_TRUE(arrived.count(line)) << "member " << member << " lost " << line.data();
        EXPECT_LT(arrived[line] - at, 1s) << "member " << member << ", " << line.data();
        slowest = std::max(slowest, arrived[line] - at);
      }
      EXPECT_FALSE(listeners.Ended(member)) << member;
    }
    // The figures of the run, for the record (the long runs are read by hand).
    std::printf(
        "%zu honest lines, the slowest at a quiet member after %.1f ms; the flooder's "
        "lines relayed: %d; the timer late by %.1f ms at worst; memory %+ld KiB\n",
        sent.size(), std::chrono::duration<double, std::milli>(slowest).count(),
        LoggedStartingWith("<flood> "), watch.WorstMs(), grown);
    QList<QByteArray> names = hub.Names();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(names.contains("q" + QByteArray::number(i))) << i;
    EXPECT_TRUE(names.contains("h0") && names.contains("h1"));
    EXPECT_TRUE(attackerContained());
    EXPECT_LE(watch.WorstMs(), 50);
    EXPECT_LT(grown, 64 * 1024) << grown << " KiB more";
  }

  // Members at an honest pace (a line every 500 ms each) are never held back: each line
  // arrives alone, at once.
  void ExpectHonestPaceUntouched(std::chrono::seconds duration) {
    std::vector<RawPeer> senders = hub.Gather({"a", "b", "c"});
    std::vector<RawPeer> readers;
    readers.push_back(hub.Announce("reader"));
    SpinFor(1000ms);
    Listeners listeners(readers, "Message:");
    std::map<QByteArray, Clock::time_point> sent;
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < duration; ++i) {
      for (size_t k = 0; k < senders.size(); ++k) {
        const QByteArray line = "line " + QByteArray::number(i);
        senders[k].Send("Message:" + line);
        sent["Message:<" + QByteArray(1, char('a' + k)) + "> " + line] = Clock::now();
        SpinFor(500ms / int(senders.size()));
      }
    }
    SpinFor(500ms);
    const std::vector<Listeners::Read> got = listeners.Kept(0);
    EXPECT_EQ(got.size(), sent.size());
    for (const Listeners::Read& read : got) {
      ASSERT_TRUE(sent.count(read.bytes)) << "merged: " << read.bytes.data();
      EXPECT_LT(read.at - sent[read.bytes], 300ms) << read.bytes.data();
    }
  }

  // The window's log lines that begin with prefix.
  int LoggedStartingWith(const QByteArray& prefix) const {
    int count = 0;
    for (int i = 0; i < form->Messages->LineCount(); ++i) {
      count += form->Messages->Line(i).Bytes().startsWith(prefix) ? 1 : 0;
    }
    return count;
  }

  ScriptedBoxes boxes;
  quint16 port = FreePort();
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(port);
  Hub hub{form->Chat().Host(), form->Names(), port};
};

// How many of the flooder's lines the host may relay in `seconds`: its allowance (10 at
// once, then 4 a second), and no more.
bool WithinAllowance(long long relayed, double seconds) {
  return relayed <= 10 + 4 * seconds + 2;
}

// Small lines as fast as the socket takes them: more than 64 KiB unread within a quarter
// of a second, so the flooder is cut off at once.
TEST_F(FloodedHost, AFlooderAtFullSpeedIsEndedAndHarmsNobody) {
  RawPeer flood = hub.Announce("flood");
  std::unique_ptr<Flooder> flooder;
  ExpectHonestLinesUnharmed(
      6s, [&] { flooder = std::make_unique<Flooder>(flood, "Message:x", 0us); },
      [&] { return !hub.Names().contains("flood") && flooder->Ended(); });
}

TEST_F(FloodedHost, DISABLED_AFlooderAtFullSpeedForAMinute) {
  RawPeer flood = hub.Announce("flood");
  std::unique_ptr<Flooder> flooder;
  ExpectHonestLinesUnharmed(
      60s, [&] { flooder = std::make_unique<Flooder>(flood, "Message:x", 0us); },
      [&] { return !hub.Names().contains("flood") && flooder->Ended(); });
}

// 1 KiB lines 100 times a second: too little unread input to be cut off, but far over the
// allowance, so read no faster than it (each read takes what waited), and ended after
// 10 s of that.
TEST_F(FloodedHost, KiBLinesAHundredTimesASecondAreHeldToTheAllowance) {
  RawPeer flood = hub.Announce("flood");
  std::unique_ptr<Flooder> flooder;
  QElapsedTimer clock;
  ExpectHonestLinesUnharmed(
      6s,
      [&] {
        clock.start();
        flooder = std::make_unique<Flooder>(flood, "Message:" + QByteArray(1016, 'k'), 10000us);
      },
      [&] { return WithinAllowance(LoggedStartingWith("<flood> "), clock.elapsed() / 1000.0); });
}

TEST_F(FloodedHost, DISABLED_KiBLinesAHundredTimesASecondForAMinute) {
  RawPeer flood = hub.Announce("flood");
  std::unique_ptr<Flooder> flooder;
  ExpectHonestLinesUnharmed(
      60s,
      [&] {
        flooder = std::make_unique<Flooder>(flood, "Message:" + QByteArray(1016, 'k'), 10000us);
      },
      [&] { return !hub.Names().contains("flood"); });
}

// 20,000 "Enter:" from one connection: it holds a few entries at the most, the others'
// lines still arrive at once, and a newcomer's roster is short and complete.
TEST_F(FloodedHost, EnterSpamFillsNeitherTheListNorTheQueues) {
  std::vector<RawPeer> members = hub.Gather({"Alice", "Bob"});
  RawPeer spammer = hub.Announce("spam", {&members[0], &members[1]});
  std::thread sending([&] {
    for (int i = 0; i < 20000; ++i) spammer.Send("Enter:x" + QByteArray::number(i % 10));
  });
  SpinFor(500ms);

  QElapsedTimer clock;
  clock.start();
  members[0].Send("Message:are you there?");
  QByteArray got;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (auto bytes = members[1].ReadOnce(5ms)) got += *bytes;
        return got.contains("Message:<Alice> are you there?");
      },
      2s))
      << got.left(200).data();
  EXPECT_LT(clock.elapsed(), 2000);

  clock.restart();
  RawPeer newcomer = RawPeer::Connect(port);
  const QList<QByteArray> listed = hub.Names();
  QByteArray roster;
  for (const QByteArray& name : listed) roster += "Enter:" + name;
  EXPECT_EQ(newcomer.ReadExactly(roster.size(), 10s), roster);
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_LE(listed.size(), 2 + THostSide::kMostEntriesPerConnection);
  sending.join();
}

TEST_F(FloodedHost, AnHonestPaceIsNeverHeldBack) {
  ExpectHonestPaceUntouched(10s);
}

TEST_F(FloodedHost, DISABLED_AnHonestPaceIsNeverHeldBackForHalfAMinute) {
  ExpectHonestPaceUntouched(30s);
}

// A host of plain sockets floods the real window in member mode at full speed, then
// sends one line of 8 MiB: the window keeps turning, a typed line reaches the host
// within a second, and memory grows by 256 MiB at the most.
TEST(FloodedMember, AHostThatFloodsCannotFreezeTheMember) {
  ScriptedBoxes boxes;
  RawListener listener;
  TForm1 form(listener.Port());
  form.show();
  form.ServerAddress->setText(QStringLiteral("127.0.0.1"));
  form.ConnectButton->click();
  std::optional<RawPeer> accepted = listener.Accept();
  ASSERT_TRUE(accepted.has_value());
  RawPeer& host = *accepted;
  EXPECT_EQ(host.ReadOnce(), "Enter:Your Name");
  const long before = ResidentKiB();

  LatenessProbe watch;
  std::atomic<Clock::rep> typedAt{0};  // when the line was typed, and when the host had it
  std::atomic<Clock::rep> heardAt{0};
  std::atomic<bool> hostDone{false};
  std::thread hostile([&] {
    QByteArray burst;
    while (burst.size() < 64 * 1024) burst += "Message:flood ";
    const auto start = Clock::now();
    QByteArray heard;
    char buffer[4096];
    while (Clock::now() - start < 4s) {
      ::send(host.Fd(), burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      const ssize_t n = ::recv(host.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) heard.append(buffer, n);
      if (heardAt == 0 && heard.contains("Message:typed line")) {
        heardAt = Clock::now().time_since_epoch().count();
      }
    }
    const QByteArray huge = "Message:" + QByteArray(8 << 20, 'h');
    for (qsizetype sent = 0; sent < huge.size();) {
      const ssize_t n =
          ::send(host.Fd(), huge.constData() + sent, size_t(huge.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    hostDone = true;
  });
  SpinFor(1000ms);
  form.MessageEdit->setText(QStringLiteral("typed line"));
  typedAt = Clock::now().time_since_epoch().count();
  QTest::keyClick(form.MessageEdit, Qt::Key_Return);
  // The member goes on reading (the 8 MiB line in pieces) while the host sends.
  EXPECT_TRUE(WaitUntil([&] { return hostDone.load(); }, 30s));
  hostile.join();
  SpinFor(1000ms);

  ASSERT_NE(heardAt.load(), 0) << "the typed line never reached the host";
  const long grown = ResidentKiB() - before;
  std::printf(
      "the typed line reached the host after %.1f ms; the timer late by %.1f ms at "
      "worst; memory %+ld KiB; %d log lines\n",
      std::chrono::duration<double, std::milli>(Clock::duration(heardAt - typedAt)).count(),
      watch.WorstMs(), grown, form.Messages->LineCount());
  EXPECT_LT(Clock::duration(heardAt - typedAt), 1s);
  EXPECT_LE(watch.WorstMs(), 50);
  EXPECT_LT(grown, 256 * 1024);
  EXPECT_TRUE(form.Chat().Member().Active());
  EXPECT_GT(form.Messages->LineCount(), 10);
}

}  // namespace
