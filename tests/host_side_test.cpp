#include <gtest/gtest.h>

#include "HostSide.h"
#include "RawPeer.h"
#include "RecordingWindow.h"
#include "Wait.h"

namespace {

class HostSideTest : public ::testing::Test {
 protected:
  HostSideTest() : port(FreePort()), host(window, names, port) {
    window.userName = "Host";
    host.OpenServer();
  }

  // Connects a plain-socket member and waits until the host has accepted it.
  RawPeer Join() {
    const int before = host.ServerSock().ActiveConnections();
    RawPeer peer = RawPeer::Connect(port);
    EXPECT_TRUE(WaitUntil([&] { return host.ServerSock().ActiveConnections() > before; }));
    return peer;
  }

  // Connects and announces a member; reads away its roster and its own echo.
  RawPeer Announce(const QByteArray& name) {
    const int listed = names.Count();
    RawPeer peer = Join();
    for (int i = 0; i < listed; ++i) EXPECT_TRUE(peer.ReadOnce().has_value());
    peer.Send("Enter:" + name);
    EXPECT_EQ(peer.ReadOnce(), "Enter:" + name);
    return peer;
  }

  RecordingWindow window;
  TNameList names;
  quint16 port;
  THostSide host;
};

TEST_F(HostSideTest, ListensAndRelaysWithTheSendersName) {
  EXPECT_EQ(window.LastStatus(), TStatus::Listening);
  RawPeer alice = Announce("Alice");
  RawPeer bob = Announce("Bob");
  EXPECT_EQ(alice.ReadOnce(), "Enter:Bob");

  alice.Send("Message:hello: world");
  EXPECT_EQ(bob.ReadOnce(), "Message:<Alice> hello: world");
  EXPECT_TRUE(alice.Silent(std::chrono::milliseconds(200)));
  EXPECT_TRUE(window.LogHas("<Alice> hello: world"));
}

}  // namespace
