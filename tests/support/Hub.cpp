#include "Hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "LogTexts.h"
#include "Wait.h"

Hub::Hub(const TSocketOptions& options) : port(FreePort()), host(window, names, port, options) {
  previous_ = SetUnhandledExceptionHandler(
      [this](const std::exception& error) { asyncErrors.append(error.what()); });
  window.userName = "Host";
  host.OpenServer();
}

Hub::~Hub() {
  SetUnhandledExceptionHandler(previous_);
}

RawPeer Hub::Join(const std::function<void(int fd)>& prepare, const char* fromAddress) {
  const int before = host.ServerSock().ActiveConnections();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (prepare) prepare(fd);
  if (fromAddress != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      throw std::runtime_error("Hub: cannot bind the member's address");
    }
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    throw std::runtime_error("Hub: connect failed");
  }
  RawPeer peer(fd);
  EXPECT_TRUE(WaitUntil([&] { return host.ServerSock().ActiveConnections() > before; }));
  return peer;
}

RawPeer Hub::Announce(const QByteArray& name, std::initializer_list<RawPeer*> others,
                      const std::function<void(int fd)>& prepare, const char* fromAddress) {
  QByteArray roster;
  for (const QByteArray& listed : Names()) roster += "Enter:" + listed;
  RawPeer peer = Join(prepare, fromAddress);
  EXPECT_EQ(peer.ReadExactly(roster.size()), roster);
  peer.Send("Enter:" + name);
  EXPECT_EQ(peer.ReadExactly(6 + name.size()), "Enter:" + name);
  for (RawPeer* other : others) EXPECT_EQ(other->ReadExactly(6 + name.size()), "Enter:" + name);
  return peer;
}

int Hub::LogCount(const QByteArray& line) const {
  return int(window.log.count(line));
}

int Hub::LogCountStartingWith(const QByteArray& prefix) const {
  int count = 0;
  for (const QByteArray& line : window.log) count += line.startsWith(prefix) ? 1 : 0;
  return count;
}

QList<QByteArray> Hub::Names() const {
  QList<QByteArray> captions;
  for (int i = 0; i < names.Count(); ++i) captions.append(names.Caption(i));
  return captions;
}

QByteArray LeftLine(const QByteArray& name) {
  return LogTexts::Left(name).Bytes();
}

int CountOf(const QByteArray& haystack, const QByteArray& needle) {
  int count = 0;
  for (qsizetype at = haystack.indexOf(needle); at >= 0;
       at = haystack.indexOf(needle, at + needle.size()))
    ++count;
  return count;
}
