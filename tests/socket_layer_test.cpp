#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ESocketError.h"
#include "RawPeer.h"
#include "ServerSocket.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// "Windows ｿｹｯﾄｴﾗｰ : <system text> (<number>) ('send' API)" for this error number.
std::string SendFailure(int error) {
  return "Windows ｿｹｯﾄｴﾗｰ : " + std::string(std::strerror(error)) + " (" + std::to_string(error) +
         ") ('send' API)";
}

// Collects Qt's warnings while it lives.
class WarningCatcher {
 public:
  WarningCatcher() {
    current = this;
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                         const QString& text) { current->texts.append(text); });
  }
  ~WarningCatcher() {
    qInstallMessageHandler(previous);
    current = nullptr;
  }
  QStringList texts;

 private:
  static inline WarningCatcher* current = nullptr;
  QtMessageHandler previous;
};

// A server socket whose events are written into one trace, together with the failures
// it reports, so that tests can check what happened in which order.
class SocketLayerTest : public ::testing::Test {
 protected:
  SocketLayerTest() : port(FreePort()) {}

  void Start(const TSocketOptions& options = {}) {
    server = std::make_unique<TServerSocket>(port, options);
    server->OnError = [this](const std::exception& error) {
      trace.push_back(std::string("box ") + error.what());
    };
    server->OnClientConnect = [this](TCustomWinSocket* socket) { accepted = socket; };
    server->OnClientDisconnect = [this](TCustomWinSocket* socket) {
      trace.push_back(socket->Connected() ? "disconnect while connected" : "disconnect");
      if (onDisconnect) onDisconnect(socket);
    };
    server->Open();
  }

  // Connects a plain peer and waits until the server has accepted it.
  RawPeer Join() {
    accepted = nullptr;
    RawPeer peer = RawPeer::Connect(port);
    EXPECT_TRUE(WaitUntil([&] { return accepted != nullptr; }));
    return peer;
  }

  quint16 port;
  std::vector<std::string> trace;
  std::function<void(TCustomWinSocket*)> onDisconnect;
  TCustomWinSocket* accepted = nullptr;
  std::unique_ptr<TServerSocket> server;
};

TEST_F(SocketLayerTest, DisconnectRunsOnceWhileStillOpenAndItsSendArrivesBeforeTheClose) {
  Start();
  RawPeer peer = Join();
  onDisconnect = [](TCustomWinSocket* socket) { socket->SendText("Exit:last words"); };

  ::shutdown(peer.Fd(), SHUT_WR);  // the peer ends its side but still reads
  QByteArray received;
  EXPECT_TRUE(peer.WaitClosed(5s, &received));
  EXPECT_EQ(received, "Exit:last words");
  EXPECT_TRUE(WaitUntil([&] { return server->ActiveConnections() == 0; }));
  SpinFor(150ms);
  EXPECT_EQ(trace, std::vector<std::string>{"disconnect"});
}

TEST_F(SocketLayerTest, ClosingTheServerSendsWhatIsQueuedThenClosesWithoutTheEvent) {
  Start();
  RawPeer peer = Join();
  accepted->SendText("Enter:a");
  accepted->SendText("Enter:b");  // both held back by the spacing
  accepted->SendText("Enter:c");
  server->Close();
  EXPECT_FALSE(server->Active());
  EXPECT_EQ(peer.ReadOnce(), "Enter:a");
  EXPECT_EQ(peer.ReadOnce(), "Enter:b");
  QByteArray rest;
  EXPECT_TRUE(peer.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "Enter:c");
  EXPECT_TRUE(trace.empty());
}

// A failure ends the connection for sends too: what its disconnect event sends goes
// nowhere and raises nothing, so that the failure is reported once, by itself.
TEST_F(SocketLayerTest, ResetPeerEndsOnceThenReportsTheAsyncErrorAndASendInsideSendsNothing) {
  Start();
  RawPeer peer = Join();
  std::string thrown = "nothing";
  onDisconnect = [&](TCustomWinSocket* socket) {
    try {
      socket->SendText("Exit:too late");  // the connection has failed: nothing is sent
    } catch (const ESocketError& error) {
      thrown = error.what();
    }
  };

  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return !trace.empty() && server->ActiveConnections() == 0; }));
  SpinFor(150ms);
  EXPECT_EQ(trace, (std::vector<std::string>{"disconnect",
                                             "box 非同期ｿｹｯﾄｴﾗｰ " + std::to_string(ECONNRESET)}));
  EXPECT_EQ(thrown, "nothing");
}

TEST_F(SocketLayerTest, FailedSendRunsTheDisconnectEventBeforeItThrows) {
  Start();
  RawPeer peer = Join();
  const int ours = OtherEndFd(peer);
  ASSERT_GE(ours, 0);
  peer.Reset();
  // The reset has reached our socket, but the event loop has not seen it yet.
  ASSERT_TRUE(KernelReports(ours, POLLERR | POLLHUP));

  try {
    accepted->SendText("Message:hello");
    trace.push_back("no throw");
  } catch (const ESocketError& error) {
    trace.push_back(std::string("thrown ") + error.what());
  }
  // Ended now (and not yet released): sending and receiving quietly do nothing.
  EXPECT_NO_THROW(accepted->SendText("Message:again"));
  EXPECT_TRUE(accepted->ReceiveText().isEmpty());
  SpinFor(150ms);
  EXPECT_EQ(trace, (std::vector<std::string>{"disconnect", "thrown " + SendFailure(ECONNRESET)}));
  EXPECT_EQ(server->ActiveConnections(), 0);
}

TEST_F(SocketLayerTest, SendingToAPeerThatClosedNeverKillsTheProcess) {
  TSocketOptions options;
  options.messageSpacing = 0ms;
  Start(options);
  RawPeer peer = Join();
  const int ours = OtherEndFd(peer);
  ASSERT_GE(ours, 0);
  peer.Close();
  ASSERT_TRUE(KernelReports(ours, POLLRDHUP));

  std::string thrown;
  try {
    accepted->SendText("Message:one");  // taken; the closed peer answers with a reset
    ASSERT_TRUE(KernelReports(ours, POLLERR));
    accepted->SendText("Message:two");  // a write into a broken pipe
  } catch (const ESocketError& error) {
    thrown = error.what();
  }
  EXPECT_EQ(thrown, SendFailure(EPIPE));
  EXPECT_EQ(trace, std::vector<std::string>{"disconnect"});
}

TEST_F(SocketLayerTest, TwoMessagesLeaveInSeparateReadsAtLeastTheSpacingApartWithoutBlocking) {
  Start();
  RawPeer peer = Join();
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);

  QElapsedTimer clock;
  clock.start();
  accepted->SendText("Message:first");
  accepted->SendText("Message:second");
  EXPECT_LT(clock.elapsed(), 90);  // the second one waits in the queue, not here

  EXPECT_EQ(peer.ReadOnce(), "Message:first");
  const int ticksAtFirst = ticks;
  EXPECT_EQ(peer.ReadOnce(), "Message:second");
  EXPECT_GE(clock.elapsed(), 100);
  EXPECT_GE(ticks - ticksAtFirst, 3);  // the event loop ran while the second one waited
}

TEST_F(SocketLayerTest, NothingIsLostWhenThePeerReadsOnlyAfterTheBuffersFilled) {
  TSocketOptions options;
  options.messageSpacing = 0ms;
  options.sendQueueBound = qsizetype(64) << 20;
  Start(options);
  RawPeer peer = Join();

  QByteArray expected;
  for (int i = 0; i < 4096; ++i) {
    QByteArray message = "Message:" + QByteArray::number(i) + ":";
    message += QByteArray(4096 - message.size(), char('a' + i % 26));
    accepted->SendText(message);
    expected += message;
  }
  // More than the kernel holds on both ends, so the rest must have waited in the queue.
  int ours = OtherEndFd(peer);
  int sendBuffer = 0;
  int receiveBuffer = 0;
  socklen_t length = sizeof(int);
  ::getsockopt(ours, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
  ::getsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &length);
  ASSERT_GT(expected.size(), 2 * qsizetype(sendBuffer + receiveBuffer));

  const QByteArray received = peer.ReadExactly(expected.size(), 20s);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  EXPECT_TRUE(peer.Silent(50ms));
  EXPECT_TRUE(trace.empty());
}

TEST_F(SocketLayerTest, APeerThatNeverReadsIsEndedAsAFailedSendOncePastTheQueueBound) {
  TSocketOptions options;
  options.messageSpacing = 0ms;
  options.sendQueueBound = 256 * 1024;
  options.closeDrainLimit = 100ms;
  Start(options);
  RawPeer peer = Join();

  const QByteArray message = "Message:" + QByteArray(16 * 1024, 'x');
  qsizetype handedOver = 0;
  try {
    while (handedOver < (qsizetype(256) << 20)) {
      accepted->SendText(message);
      handedOver += message.size();
    }
    trace.push_back("no throw");
  } catch (const ESocketError& error) {
    trace.push_back(std::string("thrown ") + error.what());
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"disconnect", "thrown " + SendFailure(ENOBUFS)}));
  EXPECT_GT(handedOver, options.sendQueueBound);
  EXPECT_TRUE(WaitUntil([&] { return server->ActiveConnections() == 0; }));

  // Dropping the server finishes the queue that was still draining; nothing of it may
  // stay behind watching a closed descriptor.
  peer.Close();
  WarningCatcher warnings;
  server.reset();
  SpinFor(50ms);
  EXPECT_EQ(warnings.texts.join('\n').toStdString(), "");
}

TEST_F(SocketLayerTest, EveryConnectionHasNoDelayAndKeepAlive) {
  Start();
  RawPeer peer = Join();
  const int ours = OtherEndFd(peer);
  ASSERT_GE(ours, 0);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(ours, level, name, &value, &length), 0);
    return value;
  };
  EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

// A handler that lets events run (a nested event loop) may find the connection it holds
// ended meanwhile, by an event further down: the connection stays valid for the frames
// above until they have returned, then it is released. (The sanitizer build checks that
// nothing touches freed memory.)
TEST_F(SocketLayerTest, AConnectionEndedInANestedLoopLivesUntilTheFramesAboveHaveReturned) {
  Start();
  RawPeer peer = Join();
  bool ran = false;
  server->OnClientRead = [&](TCustomWinSocket* socket) {
    if (ran) return;
    ran = true;
    socket->ReceiveText();
    const int ours = OtherEndFd(peer);
    peer.Reset();
    ASSERT_TRUE(KernelReports(ours, POLLERR | POLLHUP));
    // The reset is taken, the connection ends and is reported, all in here.
    EXPECT_TRUE(WaitUntil([&] { return trace.size() == 2; }));
    SpinFor(50ms);
    EXPECT_FALSE(socket->Connected());
    EXPECT_EQ(socket->RemoteAddress(), "127.0.0.1");
    EXPECT_NO_THROW(socket->SendText("Message:too late"));
    EXPECT_EQ(server->ActiveConnections(), 1);  // not released while this frame runs
  };
  peer.Send("Message:hello");
  ASSERT_TRUE(WaitUntil([&] { return ran; }));
  EXPECT_TRUE(WaitUntil([&] { return server->ActiveConnections() == 0; }));
  EXPECT_EQ(trace, (std::vector<std::string>{"disconnect",
                                             "box 非同期ｿｹｯﾄｴﾗｰ " + std::to_string(ECONNRESET)}));
}

}  // namespace
