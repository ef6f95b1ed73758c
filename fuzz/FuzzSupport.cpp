/*
 * Sets up the process for fuzzing, turns the event loop while waiting, drains sockets and predicts
 * what a received text becomes. StartFuzzTarget must run before SpinUntil, which needs the
 * application object it creates. ModelSplit and FreeOfControlBytes share IsControl, so a modelled
 * payload always passes the check.
 */
#include "FuzzSupport.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Resolver.h"

void Violation(const char* what, const QByteArray& detail) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n  %s\n", what,
               detail.toPercentEncoding().left(2000).constData());
  std::abort();
}

void SpinUntil(const std::function<bool()>& condition, const QByteArray& what) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 5000) Violation("timed out waiting", what);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents alone can leave deleteLater objects pending when no outer event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  // Reading the flags first lets the write keep those already set.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags |= IFF_UP;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  ::close(fd);
}

void StartFuzzTarget(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  BringLoopbackUp();
  // Qt keeps a reference to argc, so the caller's variable must outlive this object.
  new QCoreApplication(*argc, *argv);
}

IResolver& NoNames() {
  struct Resolver : IResolver {
    std::unique_ptr<TLookup> NameOf(const QByteArray&, NameDone done) override {
      // The callback runs before the caller holds the returned lookup.
      done({});
      return std::make_unique<TLookup>();
    }
    std::unique_ptr<TLookup> AddressOf(const QByteArray& host, AddressDone done) override {
      done(host, {});  // only numeric addresses are used
      return std::make_unique<TLookup>();
    }
  };
  static Resolver resolver;
  return resolver;
}

QByteArray TakeAvailable(int fd) {
  QByteArray all;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // End of stream, an empty queue and an error all end the read alike.
    if (n <= 0) return all;
    all.append(buffer, n);
  }
}

namespace {
bool IsControl(char byte) {
  // Where char is signed, 0xE3 would be negative and count as below 0x20.
  const auto value = static_cast<unsigned char>(byte);
  return (value < 0x20 && value != '\t') || value == 0x7F;
}
}  // namespace

bool FreeOfControlBytes(const QByteArray& bytes) {
  for (char byte : bytes) {
    if (IsControl(byte)) return false;
  }
  return true;
}

ModelCommand ModelSplit(const QByteArray& text) {
  ModelCommand command;
  const qsizetype colon = text.indexOf(':');
  // Only the first colon splits: "Message:a:b" gives "a:b", and "Foo:bar" gives "bar" with an
  // empty word.
  command.payload = colon < 0 ? text : text.mid(colon + 1);
  const QByteArray word = colon < 0 ? QByteArray() : text.left(colon);
  if (word == "Enter" || word == "Exit" || word == "Message") command.word = word;
  for (char& byte : command.payload) {
    if (IsControl(byte)) byte = ' ';
  }
  return command;
}

bool IsWireMessage(const QByteArray& message) {
  for (const char* word : {"Enter:", "Exit:", "Message:"}) {
    if (message.startsWith(word)) return FreeOfControlBytes(message);
  }
  return false;
}
