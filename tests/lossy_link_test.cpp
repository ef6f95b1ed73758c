// A link that loses packets: in a network namespace of the test's own, nftables drops
// 10 % of the data segments in one direction (numgen random), while 30 members chat.
// TCP resends a lost segment after a while; the next message must not leave before the
// first has been acknowledged (and read), or the peer's system hands both to one read
// and the peer takes them for one message. Each test prints what the loss cost.
//
// The rule drops data segments only: no SYN, FIN or RST flag, and longer than a segment
// of headers alone (20 bytes of IP, 20 of TCP, 12 of timestamps), so that connections
// are made and acknowledgements arrive as usual. It drops them as they arrive (the input
// hook): the sender has sent them, as over a real link. (Dropped on their way out, they
// would count as not sent yet, and the sender's system would retry them as it pleases,
// with no resend at all.)

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeResolver.h"
#include "Hub.h"
#include "MemberSide.h"
#include "PrivateNetwork.h"
#include "TimedReads.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kMembers = 30;
constexpr auto kLineGap = 200ms;  // two senders, a line every 200 ms between them
constexpr auto kLatest = 2s;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The segments resent so far on the host's end of each member's connection.
long long Resends(const std::vector<RawPeer>& members) {
  long long resends = 0;
  for (const RawPeer& member : members) {
    const int fd = OtherEndFd(member);
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
      resends += info.tcpi_total_retrans;
    }
  }
  return resends;
}

// Watches sockets of this process on a thread of its own and notes those on which TCP
// resent the oldest unacknowledged segment three times over after its probe (the fourth
// resend comes 1.6 s after the first send, each resend waiting twice as long as the one
// before; the next one 3.2 s). Lines on such a connection are late because of the link
// and of TCP alone, during the stall and while the lines that queued up behind it catch
// up: no sender can get anything through before TCP does, and sending the queued lines
// together would merge them.
class BackoffWatch {
 public:
  explicit BackoffWatch(std::vector<int> fds)
      : fds_(std::move(fds)), seen_(fds_.size()), thread_([this] { Run(); }) {}
  ~BackoffWatch() {
    stop_ = true;
    thread_.join();
  }
  // Whether socket `index` (any of them, when -1) was seen in such a back-off.
  bool BackedOff(int index) const {
    for (size_t i = 0; i < seen_.size(); ++i) {
      if ((index < 0 || size_t(index) == i) && seen_[i]) return true;
    }
    return false;
  }
  int Count() const { return int(std::count(seen_.begin(), seen_.end(), true)); }

 private:
  void Run() {
    while (!stop_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(fds_[i], IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            info.tcpi_retransmits >= 3) {
          seen_[i] = true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::vector<int> fds_;
  std::vector<std::atomic<bool>> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// This process's sockets connected from `local` to 127.0.0.1:port.
std::vector<int> SocketsTo(quint16 port, const char* local) {
  std::vector<int> fds;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in mine{};
    sockaddr_in theirs{};
    socklen_t length = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) continue;
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) continue;
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &mine.sin_addr, address, sizeof address);
    if (ntohs(theirs.sin_port) == port && std::strcmp(address, local) == 0) fds.push_back(fd);
  }
  return fds;
}

struct Line {
  QByteArray relayed;  // as the members receive it
  int sender;          // the member that does not receive it (-1: none among the readers)
  Clock::time_point sent;
};

// How the lines reached the readers.
struct Outcome {
  int deliveries = 0;
  int missing = 0;
  int doubled = 0;
  int late = 0;       // later than kLatest, not held by TCP
  int heldByTcp = 0;  // later than kLatest, held up by TCP's own back-off (BackoffWatch)
  double heldWorstMs = 0;
  double totalMs = 0;
  double worstMs = 0;
};

class LossyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network.Ready()) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!RunProgram({"nft", "add", "table", "ip", "lossy"}) ||
        !RunProgram({"nft", "add chain ip lossy in { type filter hook input priority 0; }"})) {
      GTEST_SKIP() << "needs nft (nftables) to drop packets";
    }
    TSocketOptions options;  // the program's pacing
    options.closeDrainLimit = 300ms;
    options.resolver = &NamelessResolver();
    hub = std::make_unique<Hub>(options);
  }

  // Drops 10 % of the data segments that the host sends ("sport") or receives ("dport").
  bool Lose(const char* direction) {
    const std::string rule = "add rule ip lossy in tcp " + std::string(direction) + " " +
                             std::to_string(hub->port) +
                             " tcp flags & (fin | syn | rst) == 0 ip length > 52"
                             " numgen random mod 100 < 10 drop";
    return RunProgram({"nft", rule.c_str()});
  }

  // A raw member from a machine of its own, read from now on; waits until it is listed.
  void Join(const QByteArray& name) {
    const int k = int(members.size());
    members.push_back(hub->Join({}, MachineAddress(3, k).constData()));
    readers.push_back(reads.Add(members.back().Fd()));
    const int listed = hub->names.Count() + 1;
    members.back().Send("Enter:" + name);
    ASSERT_TRUE(WaitUntil([&] { return hub->names.Count() == listed; }));
  }

  // Everything a reader has received.
  QByteArray All(int reader) const {
    QByteArray all;
    for (const TimedReads::Read& read : reads.Of(reader)) all += read.bytes;
    return all;
  }
  // The messages a reader has received, in order.
  QList<QByteArray> Messages(int reader) const {
    QList<QByteArray> messages;
    for (const TimedReads::Read& read : reads.Of(reader)) {
      messages += SplitAtCommandWords(read.bytes);
    }
    return messages;
  }

  // Reads that held more than one message, over every reader.
  QList<QByteArray> MergedReads() const {
    QList<QByteArray> merged;
    for (int reader : readers) {
      for (const TimedReads::Read& read : reads.Of(reader)) {
        if (SplitAtCommandWords(read.bytes).size() > 1) merged.append(read.bytes);
      }
    }
    return merged;
  }

  // Waits until every reader but a line's sender has each line, then measures. A line
  // later than kLatest counts as held by TCP when `watch` saw the back-off on the
  // reader's own connection (`perReader`), or else on any of the watched ones.
  Outcome Measure(const std::vector<Line>& lines, const BackoffWatch* watch = nullptr,
                  bool perReader = true) {
    auto arrived = [&](int reader, const Line& line) {
      for (const TimedReads::Read& read : reads.Of(reader)) {
        if (read.bytes.contains(line.relayed)) return true;
      }
      return false;
    };
    WaitUntil(
        [&] {
          for (size_t r = 0; r < readers.size(); ++r) {
            for (const Line& line : lines) {
              if (line.sender != int(r) && !arrived(readers[r], line)) return false;
            }
          }
          return true;
        },
        20s);
    Outcome outcome;
    for (size_t r = 0; r < readers.size(); ++r) {
      const std::vector<TimedReads::Read> got = reads.Of(readers[r]);
      for (const Line& line : lines) {
        if (line.sender == int(r)) continue;
        int times = 0;
        for (const TimedReads::Read& read : got) {
          for (const QByteArray& message : SplitAtCommandWords(read.bytes)) {
            if (message != line.relayed) continue;
            if (++times > 1) continue;
            const double ms = Ms(read.at - line.sent);
            ++outcome.deliveries;
            outcome.totalMs += ms;
            outcome.worstMs = std::max(outcome.worstMs, ms);
            if (read.at - line.sent <= kLatest) continue;
            if (watch != nullptr && watch->BackedOff(perReader ? int(r) : -1)) {
              ++outcome.heldByTcp;
              outcome.heldWorstMs = std::max(outcome.heldWorstMs, ms);
            } else {
              ++outcome.late;
            }
          }
        }
        outcome.missing += times == 0 ? 1 : 0;
        outcome.doubled += times > 1 ? 1 : 0;
      }
    }
    return outcome;
  }

  PrivateNetwork network;  // first: everything below lives in it
  std::unique_ptr<Hub> hub;
  std::vector<RawPeer> members;
  TimedReads reads;
  std::vector<int> readers;  // of members, in order
};

// Sends `count` lines, alternately from the two senders, one every kLineGap; `send`
// sends line i from sender i % 2 and returns what the others receive.
template <typename Send>
std::vector<Line> Chat(int count, int firstId, Send send) {
  std::vector<Line> lines;
  Clock::time_point due = Clock::now();
  for (int i = 0; i < count; ++i) {
    WaitUntil([&] { return Clock::now() >= due; }, 1s);
    const int sender = i % 2;
    lines.push_back({send(sender, firstId + i), sender, Clock::now()});
    due += kLineGap;
  }
  return lines;
}

// The host's segments are lost: 30 members, two of them sending a line every 200 ms
// between them (75 lines, 15 s), after a run without loss to compare with. Every line
// reaches every other member once, in a read of its own, within 2 s; a newcomer's roster
// of 30 names arrives one name per read.
TEST_F(LossyLink, TheHostsSegmentsLostNothingMergesNothingIsLateAndTheRosterComesApart) {
  for (int k = 0; k < kMembers; ++k) ASSERT_NO_FATAL_FAILURE(Join("m" + QByteArray::number(k)));
  // Every roster complete: each member knows all 30 names.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int reader : readers) {
          if (CountOf(All(reader), "Enter:") < kMembers) return false;
        }
        return true;
      },
      15s));
  auto sendRaw = [&](int sender, int id) {
    members[size_t(sender)].Send("Message:L" + QByteArray::number(id));
    return "Message:<m" + QByteArray::number(sender) + "> L" + QByteArray::number(id);
  };

  const Outcome clean = Measure(Chat(30, 0, sendRaw));
  ASSERT_TRUE(Lose("sport"));
  const long long resendsBefore = Resends(members);
  std::vector<int> hostEnds;
  for (const RawPeer& member : members) hostEnds.push_back(OtherEndFd(member));
  const BackoffWatch backoffs(hostEnds);
  const Outcome lossy = Measure(Chat(75, 100, sendRaw), &backoffs);
  const long long resends = Resends(members) - resendsBefore;

  const double cleanMean = clean.totalMs / std::max(clean.deliveries, 1);
  const double extra = lossy.totalMs - cleanMean * lossy.deliveries;
  std::printf(
      "no loss: %d deliveries, mean %.1f ms, worst %.1f ms\n"
      "10 %% of the host's data segments lost: %d deliveries, mean %.1f ms, worst %.1f ms; "
      "%lld segments resent; extra delay per lost segment %.0f ms in all; %d later than 2 s "
      "on the %d connections where TCP resent one segment a fourth time (the latest after "
      "%.0f ms)\n",
      clean.deliveries, cleanMean, clean.worstMs, lossy.deliveries,
      lossy.totalMs / std::max(lossy.deliveries, 1), lossy.worstMs, resends,
      resends > 0 ? extra / double(resends) : 0.0, lossy.heldByTcp, backoffs.Count(),
      lossy.heldWorstMs);
  EXPECT_EQ(clean.missing + lossy.missing, 0);
  EXPECT_EQ(clean.doubled + lossy.doubled, 0);
  EXPECT_EQ(lossy.deliveries, 75 * (kMembers - 1));
  EXPECT_EQ(lossy.late, 0) << "the worst took " << lossy.worstMs << " ms";
  // TCP's own back-off is rare (a segment lost four times in a row): it may excuse a few
  // connections, never the link as a whole.
  EXPECT_LE(backoffs.Count(), 3);
  EXPECT_LT(lossy.heldWorstMs, 15000);
  EXPECT_GT(resends, 0) << "nothing was lost: the rule did not apply";
  EXPECT_EQ(MergedReads(), QList<QByteArray>{});

  // A newcomer meanwhile: its roster of 30 names, one name per read.
  RawPeer newcomer = hub->Join({}, MachineAddress(3, kMembers).constData());
  const int reader = reads.Add(newcomer.Fd());
  QList<QByteArray> roster;
  for (int k = 0; k < kMembers; ++k) roster.append("Enter:m" + QByteArray::number(k));
  ASSERT_TRUE(WaitUntil([&] { return Messages(reader).size() >= kMembers; }, 20s));
  std::vector<TimedReads::Read> got = reads.Of(reader);
  QList<QByteArray> each;
  for (const TimedReads::Read& read : got) each.append(read.bytes);
  EXPECT_EQ(each, roster);
  reads.Remove(reader);
}

// A member's segments towards its host are lost, our member being the sender: two
// members of ours send a line every 200 ms between them (75 lines) to 28 raw members.
// The host takes each line apart (each logged as sent, none merged into another), and
// every line reaches every raw member once, in a read of its own, within 2 s.
TEST_F(LossyLink, AMembersSegmentsLostTheHostReadsEachLineApart) {
  std::unique_ptr<RecordingWindow> windows[2];
  std::unique_ptr<TNameList> names[2];
  std::unique_ptr<TMemberSide> senders[2];
  TSocketOptions options;
  options.closeDrainLimit = 300ms;
  for (int s = 0; s < 2; ++s) {
    windows[s] = std::make_unique<RecordingWindow>();
    names[s] = std::make_unique<TNameList>();
    senders[s] = std::make_unique<TMemberSide>(*windows[s], *names[s], hub->port, options);
    senders[s]->SetUserName("s" + QByteArray::number(s));
    senders[s]->Toggle({}, "127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return hub->names.Count() == s + 1; }));
  }
  for (int k = 2; k < kMembers; ++k) ASSERT_NO_FATAL_FAILURE(Join("m" + QByteArray::number(k)));
  SpinFor(3s);  // the last rosters have left

  ASSERT_TRUE(Lose("dport"));
  const BackoffWatch backoffs(SocketsTo(hub->port, "127.0.0.1"));  // the two senders'
  const std::vector<Line> lines = Chat(75, 0, [&](int sender, int id) {
    senders[sender]->SendLine("L" + QByteArray::number(id));
    return "Message:<s" + QByteArray::number(sender) + "> L" + QByteArray::number(id);
  });
  std::vector<Line> toReaders;
  for (const Line& line : lines) toReaders.push_back({line.relayed, -1, line.sent});
  const Outcome outcome = Measure(toReaders, &backoffs, false);

  // Each sender's lines in the order it sent them (the two connections lose apart).
  QList<QByteArray> expected[2];
  for (const Line& line : lines) expected[line.sender].append(line.relayed.mid(8));  // "<sN> LM"
  QList<QByteArray> logged[2];
  for (const QByteArray& line : hub->window.log) {
    if (line.startsWith("<s0>")) logged[0].append(line);
    if (line.startsWith("<s1>")) logged[1].append(line);
  }
  std::printf(
      "10 %% of the members' data segments lost: %d deliveries, mean %.1f ms, worst %.1f ms; "
      "%d later than 2 s after TCP resent one of the senders' segments a fourth time\n",
      outcome.deliveries, outcome.totalMs / std::max(outcome.deliveries, 1), outcome.worstMs,
      outcome.heldByTcp);
  for (int s = 0; s < 2; ++s) EXPECT_EQ(logged[s], expected[s]) << "the host took lines together";
  EXPECT_EQ(outcome.missing, 0);
  EXPECT_EQ(outcome.doubled, 0);
  EXPECT_EQ(outcome.late, 0) << "the worst took " << outcome.worstMs << " ms";
  EXPECT_EQ(MergedReads(), QList<QByteArray>{});
  for (int s = 0; s < 2; ++s) EXPECT_TRUE(windows[s]->errors.isEmpty());
}

}  // namespace
