// Load and bad input: a flood of lines, many members coming and going, and bytes that
// no well-behaved peer would send. Nothing may be lost, merged or crash the host.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <random>
#include <thread>

#include "BackgroundReader.h"
#include "Descriptors.h"
#include "FakeResolver.h"
#include "Hub.h"
#include "LatenessProbe.h"
#include "LogTexts.h"
#include "MemberSide.h"
#include "NameListModel.h"
#include "Resolver.h"
#include "TestOptions.h"
#include "Wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool FreeOfControlBytes(const QByteArray& bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return (value < 0x20 && value != '\t') || value == 0x7F;
  });
}

// What a peer's bytes become in the log: each control byte a space.
QByteArray Cleaned(QByteArray bytes) {
  for (char& byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value < 0x20 && value != '\t') || value == 0x7F) byte = ' ';
  }
  return bytes;
}

// Every byte value but the colon, over and over, so that no piece of it is a command.
QByteArray Garbage(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) {
    const char byte = char(i % 256);
    bytes[i] = byte == ':' ? ';' : byte;
  }
  return bytes;
}

// Sends bytes as one send and lets the program read them only once all have arrived
// (the event loop does not run meanwhile), so that they are one message to it.
void SendWhole(RawPeer& peer, const QByteArray& bytes) {
  const int programEnd = OtherEndFd(peer);
  ASSERT_GE(programEnd, 0);
  peer.Send(bytes);
  for (int i = 0; i < 2000 && PendingBytes(programEnd) < bytes.size(); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(PendingBytes(programEnd), bytes.size());
}

// A member of our own code sends 500 lines at once; its own pacing queues them, no
// faster than the host's allowance for one member. Each other member receives every one
// of them, in order, each in a read of its own (the host never had to hold the member
// back), and the host's event loop keeps turning while the queues drain. The pace is
// 50 lines a second here, the allowance too (the program's: 4), so that the test is short.
TEST(Flood, FiveHundredLinesArriveWholeInOrderAndTheLoopKeepsTurning) {
  TSocketOptions options;
  options.messageSpacing = milliseconds(20);
  options.closeDrainLimit = milliseconds(300);
  options.connectedSendsPerSecond = 50;
  options.acceptedReads.perSecond = 50;
  Hub hub(options);
  RawPeer a = hub.Announce("A");
  RawPeer b = hub.Announce("B", {&a});
  RawPeer c = hub.Announce("C", {&a, &b});

  RecordingWindow floodWindow;
  TNameList floodNames;
  TMemberSide flood(floodWindow, floodNames, hub.port, options);
  flood.SetUserName("Flood");
  flood.Toggle({}, "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return floodNames.Count() == 4; }));
  for (RawPeer* peer : {&a, &b, &c}) EXPECT_EQ(peer->ReadExactly(11), "Enter:Flood");

  BackgroundReader readers[] = {BackgroundReader(a.Fd()), BackgroundReader(b.Fd()),
                                BackgroundReader(c.Fd())};
  LatenessProbe probe(5);
  const int kLines = 500;
  for (int i = 0; i < kLines; ++i) {
    flood.SendLine("line " + QByteArray::number(i));
  }
  EXPECT_EQ(floodWindow.log.size(), 1 + 4 + kLines);  // connected, four arrivals, the lines
  EXPECT_TRUE(floodWindow.errors.isEmpty());

  QByteArray all;
  for (int i = 0; i < kLines; ++i) all += "Message:<Flood> line " + QByteArray::number(i);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::all_of(std::begin(readers), std::end(readers),
                           [&](const BackgroundReader& r) { return r.Bytes() >= all.size(); });
      },
      seconds(30)));
  SpinFor(milliseconds(50));
  for (const BackgroundReader& reader : readers) {
    ASSERT_EQ(reader.All(), all) << "lines were lost, changed or reordered";
    const QList<QByteArray> reads = reader.Reads();
    for (int i = 0; i < std::min<int>(kLines, reads.size()); ++i) {
      ASSERT_EQ(reads[i], "Message:<Flood> line " + QByteArray::number(i)) << "read " << i;
    }
    EXPECT_EQ(reads.size(), kLines);
  }
  EXPECT_EQ(hub.LogCountStartingWith("<Flood> line "), kLines);
  // Pacing by waiting in a handler would make the probe late by tens of milliseconds
  // for most of its ticks.
  EXPECT_GT(probe.Ticks(), 200u);
  EXPECT_LT(probe.Quantile(0.9), 15.0);
  EXPECT_LT(probe.Quantile(1.0), 250.0);
}

// 200 members connect, announce themselves and leave, in a shuffled order and in three
// ways (close, reset, "Exit:" then close), three times over, each from a machine of its
// own (so that none comes and goes from one address). At the end
// the host lists nobody, counts 0, holds no connection and has no descriptor more than
// before.
TEST(Churn, TwoHundredMembersComeAndGoThreeTimesAndNothingIsLeft) {
  TSocketOptions options;
  options.messageSpacing = milliseconds(0);
  options.closeDrainLimit = milliseconds(500);
  options.resolver = &NamelessResolver();
  Hub hub(options);
  SpinFor(milliseconds(20));
  const int descriptorsBefore = OpenDescriptorCount();
  std::mt19937 random(20261220);

  const int kMembers = 200;
  const int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RawPeer> members;
    for (int i = 0; i < kMembers; ++i) {
      members.push_back(hub.Join({}, MachineAddress(round + 1, i).constData()));
      members.back().Send("Enter:m" + QByteArray::number(round) + "-" + QByteArray::number(i));
    }
    ASSERT_TRUE(WaitUntil([&] { return hub.names.Count() == kMembers; }));
    EXPECT_EQ(hub.window.connectionCount, kMembers);

    std::shuffle(members.begin(), members.end(), random);
    size_t next = 0;
    while (next < members.size()) {
      const size_t batch = std::min(members.size() - next, size_t(1 + random() % 20));
      for (size_t end = next + batch; next < end; ++next) {
        switch (random() % 3) {
          case 0:
            members[next].Close();
            break;
          case 1:
            members[next].Reset();
            break;
          default:
            members[next].Send("Exit:whoever");
            members[next].Close();
        }
      }
      SpinFor(milliseconds(2));
    }
    ASSERT_TRUE(
        WaitUntil([&] { return hub.host.ServerSock().ActiveConnections() == 0; }, seconds(10)));
    EXPECT_EQ(hub.names.Count(), 0);
    EXPECT_EQ(hub.window.connectionCount, 0);
  }
  EXPECT_EQ(hub.LogCountStartingWith("Disconnected from Client: "), kMembers * kRounds);
  EXPECT_EQ(hub.LogCountStartingWith("Information: m"), 2 * kMembers * kRounds);
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptorsBefore; }, seconds(5)))
      << OpenDescriptorCount() << " descriptors open, " << descriptorsBefore << " before";
}

class BadBytes : public ::testing::Test {
 protected:
  BadBytes() : hub(Options()) {
    alice = hub.Announce("Alice");
    bob = hub.Announce("Bob", {&alice});
  }
  static TSocketOptions Options() {
    TSocketOptions options;
    options.messageSpacing = milliseconds(2);
    options.closeDrainLimit = milliseconds(300);
    return options;
  }

  void ExpectStillRelays() {
    alice.Send("Message:still here");
    const QByteArray relayed = "Message:<Alice> still here";
    EXPECT_EQ(bob.ReadExactly(relayed.size()), relayed);
  }

  Hub hub;
  RawPeer alice;
  RawPeer bob;
};

struct BadLine {
  const char* name;
  QByteArray payload;
};

void PrintTo(const BadLine& line, std::ostream* out) {
  *out << line.name;
}

class BadLines : public BadBytes, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLines, AreRelayedAndLoggedWithControlBytesReplaced) {
  SendWhole(alice, "Message:" + GetParam().payload);
  const QByteArray shown = "<Alice> " + Cleaned(GetParam().payload);
  EXPECT_EQ(bob.ReadExactly(8 + shown.size()), "Message:" + shown);
  EXPECT_TRUE(hub.window.LogHas(shown));
  EXPECT_TRUE(FreeOfControlBytes(hub.window.log.back()));
  ExpectStillRelays();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLines,
    ::testing::Values(BadLine{"NulBytes", QByteArray("a\0b\0\0c", 6)},
                      BadLine{"LineBreaksAndEscapes", "one\r\nInformation: forged\x1b[2J\x7f"},
                      BadLine{"InvalidInTheCodePage", "\x80\x81\xfe\xff \xc3\x28 \xe3\x81"},
                      BadLine{"AllByteValues", Garbage(256)},
                      BadLine{"SixtyKiB", Garbage(60 * 1024)}),
    [](const auto& info) { return std::string(info.param.name); });

// A name of 60 KiB (a read takes at most 64 KiB) with every kind of byte in it is one
// entry, stored as received but for the control bytes, and shown with a replacement
// mark where it cannot be shown.
TEST_F(BadBytes, HugeNameIsOneEntryStoredAsReceived) {
  const QByteArray name = Garbage(60 * 1024);
  RawPeer huge = hub.Join();
  EXPECT_EQ(huge.ReadExactly(20), "Enter:AliceEnter:Bob");
  SendWhole(huge, "Enter:" + name);
  ASSERT_TRUE(WaitUntil([&] { return hub.names.Count() == 3; }));
  EXPECT_EQ(hub.names.Caption(2), Cleaned(name));
  EXPECT_TRUE(FreeOfControlBytes(hub.names.Caption(2)));
  TNameListModel list;  // as the window's list shows it
  list.NameAdded(0, hub.names.Caption(2));
  const QString shown = list.data(list.index(0), Qt::DisplayRole).toString();
  EXPECT_TRUE(shown.contains(QChar::ReplacementCharacter));
  for (RawPeer* peer : {&alice, &bob, &huge}) {
    EXPECT_EQ(peer->ReadExactly(6 + name.size()), "Enter:" + Cleaned(name));
  }
  EXPECT_TRUE(hub.window.LogHas(LogTexts::Entered(Cleaned(name)).Bytes()));

  huge.Send("Message:hi");
  const QByteArray relayed = "Message:<" + Cleaned(name) + "> hi";
  for (RawPeer* peer : {&alice, &bob}) EXPECT_EQ(peer->ReadExactly(relayed.size()), relayed);
  huge.Close();
  for (RawPeer* peer : {&alice, &bob}) {
    EXPECT_EQ(peer->ReadExactly(5 + name.size()), "Exit:" + Cleaned(name));
  }
  ExpectStillRelays();
}

// 1 MiB in one send is read 64 KiB at a time: the first piece is a message, the rest
// carry no colon and are no command. So much unread input is a flood: once the sender is
// over its allowance with more than 64 KiB still waiting, it is ended, and leaves as any
// member does. Nothing crashes, nothing is shown raw, the others chat on.
TEST_F(BadBytes, OneMebibyteMessageIsTakenPieceByPieceAndItsSenderEnded) {
  RawPeer carol = hub.Announce("Carol", {&alice, &bob});
  const QByteArray payload = Garbage(1 << 20);
  std::thread sending([&] {
    alice.Send("Message:" + payload);
    alice.WaitClosed(seconds(10));
  });
  ASSERT_TRUE(WaitUntil([&] { return hub.LogCount(LeftLine("Alice")) == 1; }, seconds(10)));
  sending.join();

  ASSERT_EQ(hub.LogCountStartingWith("<Alice> "), 1);
  const QByteArray line =
      *std::find_if(hub.window.log.begin(), hub.window.log.end(),
                    [](const QByteArray& l) { return l.startsWith("<Alice> "); });
  const qsizetype taken = line.size() - 8;
  EXPECT_GT(taken, 0);
  EXPECT_LE(taken, 64 * 1024 - 8);  // one read takes at most 64 KiB
  EXPECT_EQ(line, "<Alice> " + Cleaned(payload.left(taken)));
  for (RawPeer* peer : {&bob, &carol}) {
    EXPECT_EQ(peer->ReadExactly(8 + line.size() + 11, seconds(10)),
              "Message:" + line + "Exit:Alice");
  }
  bob.Send("Message:still here");
  EXPECT_EQ(carol.ReadExactly(24), "Message:<Bob> still here");
  EXPECT_EQ(hub.Names(), (QList<QByteArray>{"Bob", "Carol"}));
  EXPECT_TRUE(hub.window.errors.isEmpty());
}

// A member takes the same bytes from a host without harm: one log line or one entry
// each, control bytes replaced.
TEST(BadBytesToMember, EachIsOneLineOrOneEntry) {
  RawListener fakeHost;
  RecordingWindow window;
  TNameList names;
  TSocketOptions options;
  options.closeDrainLimit = milliseconds(300);
  TMemberSide member(window, names, fakeHost.Port(), options);
  member.SetUserName("Me");
  member.Toggle({}, "127.0.0.1");
  std::optional<RawPeer> host = fakeHost.Accept();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->ReadExactly(8), "Enter:Me");

  const QByteArray name = Garbage(60 * 1024);
  const QByteArray line("a\0b\r\nc\x80\xff", 8);
  SendWhole(*host, "Enter:" + name);
  ASSERT_TRUE(WaitUntil([&] { return names.Count() == 1; }));
  EXPECT_EQ(names.Caption(0), Cleaned(name));
  SendWhole(*host, "Message:" + line);
  ASSERT_TRUE(WaitUntil([&] { return window.LogHas(Cleaned(line)); }));
  for (const QByteArray& logged : window.log) EXPECT_TRUE(FreeOfControlBytes(logged));
  SendWhole(*host, "Exit:" + name);
  EXPECT_TRUE(WaitUntil([&] { return names.Count() == 0; }));
}

}  // namespace
