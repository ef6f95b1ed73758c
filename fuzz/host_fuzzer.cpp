// Feeds arbitrary bytes to a host as what one read returns from one member connection.
//
// The host has three announced members (plain sockets on loopback). The fuzzed
// connection first announces itself under one of a few names, or not at all, as the
// first input byte chooses; the rest is sent as one send and reaches the host whole
// before it reads, so it is one message to it. Then the connection ends, with a close
// or a reset (the first byte again).
//
// Checked on every input, against a model written apart from the program:
// - every log line and every name-list caption is free of control bytes;
// - the name list changes only through an "Enter:" message (one entry appended) and a
//   departure (the connection's first entry removed);
// - nothing is relayed for a connection without a name;
// - each member receives exactly the expected messages, each one of the three forms;
// - no error is reported (but the reset, when the connection ends with one) and no
//   socket is left open.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "Descriptors.h"
#include "FuzzSupport.h"
#include "HostSide.h"
#include "Hub.h"
#include "LogTexts.h"
#include "RawPeer.h"
#include "RecordingWindow.h"

namespace {

// True when this process has a network namespace of its own (not the first process's).
bool InOwnNetworkNamespace() {
  struct stat own {};
  struct stat first {};
  return ::stat("/proc/self/ns/net", &own) == 0 && ::stat("/proc/1/ns/net", &first) == 0 &&
         own.st_ino != first.st_ino;
}

}  // namespace

namespace {

const QByteArray kMembers[] = {"Alice", "Bob", "Carol"};

TSocketOptions Options() {
  TSocketOptions options;
  options.messageSpacing = std::chrono::milliseconds(0);  // order is kept; speed matters here
  options.closeDrainLimit = std::chrono::milliseconds(200);
  // A connection per input, all from one address: the arrival pacing has tests of its own.
  options.arrivals.perSecond = 0;
  options.resolver = &NoNames();
  return options;
}

struct Fixture {
  Fixture() : hub(Options()) {
    for (const QByteArray& name : kMembers) {
      members.push_back(hub.Join({}, "127.0.0.1"));
      members.back().Send("Enter:" + name);
      const int listed = hub.names.Count() + 1;
      SpinReading([&] { return hub.names.Count() == listed; }, "a member's arrival");
    }
    // Each member's roster and the arrivals after its own, all read before any input (a
    // message leaves only once the one before it has been acknowledged).
    QByteArray arrivals;
    for (const QByteArray& name : kMembers) arrivals += "Enter:" + name;
    for (size_t i = 0; i < members.size(); ++i) {
      SpinReading([&] { return received[i].size() >= arrivals.size(); }, "a member's arrivals");
      Check(received[i] == arrivals, "a member hears of every arrival", received[i]);
    }
    descriptors = OpenSocketCount();
  }

  void CheckCaptions() const {
    for (const QByteArray& caption : hub.Names()) {
      Check(FreeOfControlBytes(caption), "a caption is free of control bytes", caption);
    }
  }

  // Reads what has come to the members, and has their systems acknowledge it at once (a
  // message leaves only once the one before has been acknowledged: a peer that also
  // sends would otherwise delay its acknowledgements by up to 40 ms, and so every input).
  void Read() {
    received.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      received[i] += TakeAvailable(members[i].Fd());
      QuickAck(members[i].Fd());
    }
  }
  static void QuickAck(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  // Waits for condition, reading the members meanwhile (and what comes to `alsoFd`, the
  // fuzzed connection, which is not checked).
  void SpinReading(const std::function<bool()>& condition, const QByteArray& what,
                   int alsoFd = -1) {
    SpinUntil(
        [&] {
          Read();
          if (alsoFd >= 0) {
            TakeAvailable(alsoFd);
            QuickAck(alsoFd);
          }
          return condition();
        },
        what);
  }

  Hub hub;
  std::vector<RawPeer> members;
  std::vector<QByteArray> received;  // by the members during the current input
  int descriptors = 0;
};

// Sends bytes and waits, without running the event loop, until all have arrived at fd.
void SendWhole(RawPeer& peer, int fd, const QByteArray& bytes) {
  peer.Send(bytes);
  for (int i = 0; i < 5000 && PendingBytes(fd) < bytes.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Check(PendingBytes(fd) == bytes.size(), "the input arrives whole");
}

void CheckLog(const Fixture& f, const QList<QByteArray>& expected) {
  const QList<QByteArray>& log = f.hub.window.log;
  for (const QByteArray& line : log) {
    Check(FreeOfControlBytes(line), "a log line is free of control bytes", line);
  }
  Check(log.size() == expected.size() + 1, "the log has the expected lines",
        QByteArray::number(log.size()) + " lines");
  Check(log[0].startsWith("Connected from Client: "), "the arrival line comes first", log[0]);
  for (qsizetype i = 0; i < expected.size(); ++i) {
    if (expected[i] == "Disconnected from Client: ") {
      Check(log[i + 1].startsWith(expected[i]), "the departure line", log[i + 1]);
    } else {
      Check(log[i + 1] == expected[i], "a log line as the model says", log[i + 1]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static std::unique_ptr<Fixture> fixture;
  if (!fixture) fixture = std::make_unique<Fixture>();
  Fixture& f = *fixture;
  RecordingWindow& window = f.hub.window;
  window.log.clear();
  window.errors.clear();
  window.failures.clear();
  f.received.assign(f.members.size(), {});

  // Bits 0-1: 0 never announced, 1 "Dave", 2 an empty name, 3 a name that a member has
  // too. Bit 2: the connection ends with a reset instead of a close.
  const int choice = data[0] % 4;
  const bool resets = (data[0] & 4) != 0;
  const bool announced = choice != 0;
  const QByteArray name = choice == 1 ? "Dave" : choice == 3 ? "Alice" : "";
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  QList<QByteArray> wire;  // what every member must receive
  QList<QByteArray> log;   // the host's log after its arrival line
  // Each input's connection ends in TIME_WAIT on this side; going from ever other
  // addresses of this machine (127.1.0.0/16) keeps a long run from running out of local
  // ports. Those addresses have no name in /etc/hosts, so the host's reverse lookup of
  // them would ask the system's resolver: they are used only inside a network namespace
  // of the fuzzer's own, where nothing but loopback exists.
  static const bool isolated = InOwnNetworkNamespace();
  static quint32 connections = 0;
  QByteArray to = "127.0.0.1";
  if (isolated) {
    const quint32 n = 1 + connections++ % 65534;
    to = "127.1." + QByteArray::number(n >> 8) + "." + QByteArray::number(n & 255);
  }
  RawPeer fuzzed = f.hub.Join({}, "127.0.0.1", to.constData());
  const int hostEnd = OtherEndFd(fuzzed);
  Check(hostEnd >= 0, "the host's end of the fuzzed connection is found");
  QList<QByteArray> names = f.hub.Names();
  if (announced) {
    fuzzed.Send("Enter:" + name);
    f.SpinReading([&] { return f.hub.names.Count() == names.size() + 1; }, "the announcement",
                  fuzzed.Fd());
    names.append(name);
    wire.append("Enter:" + name);
    log.append(LogTexts::Entered(name).Bytes());
  }

  SendWhole(fuzzed, hostEnd, input);
  f.SpinReading([&] { return PendingBytes(hostEnd) == 0; }, "the host reads the input",
                fuzzed.Fd());
  const ModelCommand command = ModelSplit(input);
  QByteArray departing = announced ? name : QByteArray();
  if (command.word == "Enter") {
    names.append(command.payload);
    if (!announced) departing = command.payload;
    wire.append("Enter:" + command.payload);
    log.append(LogTexts::Entered(command.payload).Bytes());
  } else if (command.word == "Message" && announced && !name.isEmpty()) {
    wire.append("Message:<" + name + "> " + command.payload);
    log.append("<" + name + "> " + command.payload);
  }
  Check(f.hub.Names() == names, "the name list after the input is as the model says",
        f.hub.Names().join('|'));
  f.CheckCaptions();

  // The fuzzed member leaves: its first entry goes, and others hear of it if it had a name.
  if (resets) {
    fuzzed.Reset();
  } else {
    ::shutdown(fuzzed.Fd(), SHUT_WR);
  }
  f.SpinReading([&] { return f.hub.host.ServerSock().ActiveConnections() == 3; }, "the departure",
                fuzzed.Valid() ? fuzzed.Fd() : -1);
  if (announced || command.word == "Enter") names.removeAt(3);
  if (!departing.isEmpty()) {
    wire.append("Exit:" + departing);
    log.append(LogTexts::Left(departing).Bytes());
  }
  log.append("Disconnected from Client: ");
  Check(f.hub.Names() == names, "the name list after the departure is as the model says",
        f.hub.Names().join('|'));
  f.CheckCaptions();
  CheckLog(f, log);
  Check(window.errors.isEmpty(), "no error box", window.errors.join('|'));
  Check(window.failures == (resets ? QList<QByteArray>{"非同期ｿｹｯﾄｴﾗｰ 104"} : QList<QByteArray>{}),
        "a reset alone is reported, once", window.failures.join('|'));
  Check(window.connectionCount == 3, "the count is back to 3");

  QByteArray expected;
  for (const QByteArray& message : wire) {
    Check(IsWireMessage(message), "a member receives only the three forms", message);
    expected += message;
  }
  for (size_t i = 0; i < f.members.size(); ++i) {
    f.SpinReading([&] { return f.received[i].size() >= expected.size(); }, "a member's messages");
    Check(f.received[i] == expected, "a member receives exactly the expected messages",
          f.received[i]);
  }
  fuzzed.Close();
  SpinUntil([&] { return OpenSocketCount() == f.descriptors; },
            "no socket left open: " + QByteArray::number(OpenSocketCount()) + " open, " +
                QByteArray::number(f.descriptors) + " at the start");
  // A connection that announced itself twice leaves an entry behind (as designed);
  // start afresh so that every input meets the same host.
  if (f.hub.names.Count() != 3) fixture.reset();
  return 0;
}
