// Feeds arbitrary bytes to a member as what one read returns from its host.
//
// The member (our own code) is connected to a plain-socket host and lists "Alice", a
// name in half-width katakana, "Bob" and itself. Each input is sent as one send and
// reaches the member whole before it reads, so it is one message to it.
//
// Checked on every input, against a model written apart from the program:
// - every log line and every name-list caption is free of control bytes;
// - the name list changes only through "Enter:" (one entry appended) and "Exit:" (the
//   first entry of that name, letter case aside, removed);
// - the log gets exactly the line the model says, or none;
// - the member sends nothing back, reports no error and stays connected.

#include <QCoreApplication>
#include <cstdint>
#include <memory>
#include <thread>

#include "Descriptors.h"
#include "FuzzSupport.h"
#include "LogTexts.h"
#include "MemberSide.h"
#include "RawPeer.h"
#include "RecordingWindow.h"

namespace {

// A name in half-width katakana (Shift-JIS) too: letter case is ASCII's alone.
const QByteArray kStart[] = {"Alice", "\xc0\xde\xb2", "Bob", "Me"};

TSocketOptions Options() {
  TSocketOptions options;
  options.messageSpacing = std::chrono::milliseconds(0);
  options.closeDrainLimit = std::chrono::milliseconds(200);
  options.connectedReads.perSecond = 0;  // one input after another, as fast as they come
  options.resolver = &NoNames();
  return options;
}

struct Fixture {
  Fixture() : member(window, names, fakeHost.Port(), Options()) {
    member.SetUserName("Me");
    member.Toggle({}, "127.0.0.1");
    std::optional<RawPeer> accepted = fakeHost.Accept();
    Check(accepted.has_value(), "the member connects");
    host = std::move(*accepted);
    QByteArray got;
    SpinUntil(
        [&] {
          got += TakeAvailable(host.Fd());
          return got.size() >= 8;
        },
        "the member's announcement");
    Check(got == "Enter:Me", "the member announces itself", got);
    memberEnd = OtherEndFd(host);
    Check(memberEnd >= 0, "the member's end is found");
  }

  QList<QByteArray> Names() const {
    QList<QByteArray> captions;
    for (int i = 0; i < names.Count(); ++i) captions.append(names.Caption(i));
    return captions;
  }

  RawListener fakeHost;
  RecordingWindow window;
  TNameList names;
  TMemberSide member;
  RawPeer host;
  int memberEnd = -1;
};

// ASCII letters compared without case; every other byte as it is.
bool SameIgnoringCase(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::unique_ptr<Fixture> fixture;
  if (!fixture) fixture = std::make_unique<Fixture>();
  Fixture& f = *fixture;
  // Every input meets the same member: the list as the roster and the echo left it.
  f.names.Clear();
  for (const QByteArray& name : kStart) f.names.AddName(name);
  f.window.log.clear();
  f.window.errors.clear();
  f.window.failures.clear();

  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  f.host.Send(input);
  for (int i = 0; i < 5000 && PendingBytes(f.memberEnd) < input.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Check(PendingBytes(f.memberEnd) == input.size(), "the input arrives whole");
  SpinUntil([&] { return PendingBytes(f.memberEnd) == 0; }, "the member reads the input");

  const ModelCommand command = ModelSplit(input);
  QList<QByteArray> names(std::begin(kStart), std::end(kStart));
  QList<QByteArray> log;
  if (command.word == "Enter") {
    names.append(command.payload);
    log.append(LogTexts::Entered(command.payload).Bytes());
  } else if (command.word == "Exit") {
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (SameIgnoringCase(names[i], command.payload)) {
        names.removeAt(i);
        break;
      }
    }
    log.append(LogTexts::Left(command.payload).Bytes());
  } else if (command.word == "Message") {
    log.append(command.payload);
  }

  Check(f.Names() == names, "the name list is as the model says", f.Names().join('|'));
  for (const QByteArray& caption : f.Names()) {
    Check(FreeOfControlBytes(caption), "a caption is free of control bytes", caption);
  }
  for (const QByteArray& line : f.window.log) {
    Check(FreeOfControlBytes(line), "a log line is free of control bytes", line);
  }
  Check(f.window.log == log, "the log is as the model says", f.window.log.join('|'));
  Check(f.window.errors.isEmpty(), "no error box", f.window.errors.join('|'));
  Check(f.window.failures.isEmpty(), "no asynchronous error", f.window.failures.join('|'));
  Check(f.member.ClientSock().Active(), "the member stays connected");
  Check(TakeAvailable(f.host.Fd()).isEmpty(), "the member sends nothing back");
  return 0;
}
