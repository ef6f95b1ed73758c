// kelvane-host as a real process, spoken to with plain sockets: the same bytes and order
// as the window in host mode (one script against both), the real window as its member,
// every bad argument's line and status, the end on SIGTERM and SIGINT, the --log file
// and its rotation, and the service manager's readiness message.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "ConversationLog.h"
#include "HostProgram.h"
#include "MainUnit.h"
#include "PrintBytes.h"
#include "RawPeer.h"
#include "ScriptedBoxes.h"
#include "SocketOptions.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// What each of several peers receives until each has at least its `least` bytes (when
// given) and then none has received anything for `quiet`.
std::vector<QByteArray> ReadUntilQuiet(const std::vector<RawPeer*>& peers,
                                       std::chrono::milliseconds quiet,
                                       const std::vector<qsizetype>& least = {}) {
  std::vector<QByteArray> got(peers.size());
  auto enough = [&] {
    for (size_t i = 0; i < least.size() && i < got.size(); ++i) {
      if (got[i].size() < least[i]) return false;
    }
    return true;
  };
  QElapsedTimer sinceLast, overall;
  sinceLast.start();
  overall.start();
  while (sinceLast.elapsed() < quiet.count() || (!enough() && overall.elapsed() < 10000)) {
    for (size_t i = 0; i < peers.size(); ++i) {
      char buffer[65536];
      const ssize_t n = ::recv(peers[i]->Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got[i].append(buffer, n);
        sinceLast.restart();
      }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return got;
}

// The same conversation against a host on port: arrivals (with their rosters), lines, a
// member that never announces itself, departures. What each member received at each
// step, in the order of the steps. With `like`, another host's transcript, each step
// waits for at least as many bytes as that host sent in it (a host in another process
// may be slower), then for quiet.
std::vector<QByteArray> RunScript(quint16 port, const std::vector<QByteArray>& like = {}) {
  std::vector<QByteArray> transcript;
  auto step = [&](std::vector<RawPeer*> members) {
    std::vector<qsizetype> least;
    for (size_t i = 0; i < members.size() && transcript.size() + i < like.size(); ++i) {
      least.push_back(like[transcript.size() + i].size());
    }
    for (QByteArray& got : ReadUntilQuiet(members, like.empty() ? 300ms : 150ms, least)) {
      transcript.push_back(std::move(got));
    }
  };
  RawPeer alice = RawPeer::Connect(port);
  step({&alice});
  alice.Send("Enter:alice");
  step({&alice});
  RawPeer bob = RawPeer::Connect(port);
  step({&alice, &bob});
  bob.Send("Enter:bob");
  step({&alice, &bob});
  alice.Send("Message:hello: all");
  bob.Send("Message:hi alice");
  step({&alice, &bob});
  RawPeer carol = RawPeer::Connect(port);
  step({&alice, &bob, &carol});
  carol.Send("Enter:carol");
  RawPeer ghost = RawPeer::Connect(port);  // never announces itself
  step({&alice, &bob, &carol, &ghost});
  ghost.Send("Message:unheard");
  carol.Send("Message:a line with <angles> and: colons");
  step({&alice, &bob, &carol, &ghost});
  bob.Close();
  step({&alice, &carol, &ghost});
  carol.Send("Message:bye");
  step({&alice, &carol, &ghost});
  ghost.Close();
  carol.Close();
  step({&alice});
  alice.Close();
  ReadUntilQuiet({}, 300ms);  // the host logs the last departure
  return transcript;
}

// The window's log lines as bytes, the program's own texts in UTF-8.
QList<QByteArray> WindowLog(TForm1& form) {
  QList<QByteArray> lines;
  for (int i = 0; i < form.Messages->LineCount(); ++i) lines.append(form.Messages->Line(i).Bytes());
  return lines;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The script against the window in host mode and against kelvane-host: each member gets
// the same bytes at each step, and the two logs hold the same lines (kelvane-host's on
// standard output and, in the window's saved format, in its --log file).
TEST(KelvaneHost, SameBytesOrderAndLogAsTheWindowHost) {
  ScriptedBoxes boxes;
  std::vector<QByteArray> byWindow;
  QList<QByteArray> windowLog;
  QByteArray windowSaved;
  {
    const quint16 port = FreePort();
    TForm1 form(port);  // the program's own settings: spacing, allowances, lookups
    form.ServerMode->setChecked(true);
    ASSERT_EQ(form.StatusLabel->text(), "Listening");
    byWindow = RunScript(port);
    windowLog = WindowLog(form);
    windowSaved = form.Messages->Bytes();
  }
  EXPECT_TRUE(boxes.messages.isEmpty());

  QTemporaryDir dir;
  const QString logFile = dir.filePath("room.log");
  HostProgram host;
  ASSERT_TRUE(host.Start({"--log", logFile})) << host.Stderr().data();
  const std::vector<QByteArray> byHost = RunScript(host.port, byWindow);
  ASSERT_TRUE(WaitUntil([&] { return host.LogLines().size() >= windowLog.size(); }));

  ASSERT_EQ(byHost.size(), byWindow.size());
  for (size_t i = 0; i < byHost.size(); ++i) EXPECT_EQ(byHost[i], byWindow[i]) << "read " << i;
  EXPECT_EQ(host.LogLines(), windowLog);
  EXPECT_EQ(ReadFile(logFile), windowSaved);
  // Not two empty records: the conversation took place.
  QByteArray everything;
  for (const QByteArray& got : byHost) everything += got;
  for (const char* expected :
       {"Enter:bob", "Message:<alice> hello: all", "Message:<bob> hi alice"}) {
    EXPECT_TRUE(everything.contains(expected)) << expected;
  }
  EXPECT_TRUE(windowLog.contains("Information: carolさんが入室しました。"));
  EXPECT_TRUE(windowLog.contains("<carol> a line with <angles> and: colons"));
  EXPECT_TRUE(windowLog.contains("Information: bobさんが退室しました。"));
  EXPECT_EQ(windowLog.count("Disconnected from Client: localhost(127.0.0.1)"), 4);

  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitEnd(), 0);
  EXPECT_EQ(host.Stderr(),
            "kelvane-host: listening on TCP port " + QByteArray::number(host.port) + "\n");
}

TSocketOptions FastOptions() {
  TSocketOptions options;
  options.messageSpacing = 5ms;
  options.closeDrainLimit = 300ms;
  return options;
}

// The real window joins kelvane-host as a member and chats with a plain one; when the
// host ends, the window is back in its closed state.
TEST(KelvaneHost, TheWindowIsAMemberOfIt) {
  ScriptedBoxes boxes;
  HostProgram host;
  ASSERT_TRUE(host.Start({}));
  TForm1 form(host.port, FastOptions());
  form.NameEdit->setText("win");
  form.ServerAddress->setText("127.0.0.1");
  QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return form.Names().Count() == 1; }));
  EXPECT_EQ(form.Names().Caption(0), "win");
  EXPECT_EQ(form.StatusLabel->text(), "Connected");

  RawPeer bob = RawPeer::Connect(host.port);
  EXPECT_EQ(bob.ReadOnce(), "Enter:win");
  bob.Send("Enter:bob");
  EXPECT_EQ(bob.ReadOnce(), "Enter:bob");
  ASSERT_TRUE(WaitUntil([&] { return form.Names().Count() == 2; }));
  EXPECT_EQ(form.Names().Caption(1), "bob");
  bob.Send("Message:hi win");
  EXPECT_TRUE(WaitUntil([&] { return WindowLog(form).contains("<bob> hi win"); }));
  QTest::keyClicks(form.MessageEdit, "hello bob");
  QTest::keyClick(form.MessageEdit, Qt::Key_Return);
  EXPECT_EQ(bob.ReadOnce(), "Message:<win> hello bob");
  EXPECT_TRUE(WaitUntil([&] { return host.Printed("<win> hello bob"); }));
  EXPECT_TRUE(host.Printed("<bob> hi win"));
  EXPECT_TRUE(host.Printed("Information: winさんが入室しました。"));

  host.Signal(SIGTERM);
  EXPECT_TRUE(bob.WaitClosed());
  bob.Close();
  EXPECT_TRUE(WaitUntil([&] { return form.StatusLabel->text() == "Not Connected"; }));
  EXPECT_EQ(form.Names().Count(), 0);
  EXPECT_EQ(form.ConnectButton->text(), "Connect");
  EXPECT_EQ(host.WaitEnd(), 0);
  EXPECT_TRUE(boxes.messages.isEmpty());
}

// Every bad argument, unreadable file and taken port: one line on standard error that
// says what is wrong, nothing on standard output, status 2.
TEST(KelvaneHost, EachBadArgumentGivesItsLineAndStatusTwo) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing");
  const QString file = dir.filePath("ca.pem");
  QFile(file).open(QIODevice::WriteOnly);
  RawListener taken;
  const QString takenPort = QString::number(taken.Port());
  struct Row {
    QStringList arguments;
    QString line;
  };
  const QList<Row> rows = {
      {{"--port", "0"}, "--port: '0' is not a TCP port (1 to 65535)"},
      {{"--port", "65536"}, "--port: '65536' is not a TCP port (1 to 65535)"},
      {{"--port", "51OO"}, "--port: '51OO' is not a TCP port (1 to 65535)"},
      {{"--port"}, "Missing value after '--port'."},
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"room"}, "unexpected argument 'room' (every setting is an option; see --help)"},
      {{"--encoding", "latin1"},
       "--encoding: 'latin1' is not one of system, shift_jis, euc-jp, utf-8"},
      {{"--log", missing + "/room.log"},
       "cannot open the log " + missing + "/room.log: No such file or directory"},
      {{"--log", dir.path()}, "cannot open the log " + dir.path() + ": Is a directory"},
      {{"--irc-nick", "kv"}, "--irc-nick needs --irc"},
      {{"--irc-password-file", file}, "--irc-password-file needs --irc"},
      {{"--irc", "http://irc.example.org/room"},
       "--irc: the IRC address \"http://irc.example.org/room\" is not irc://HOST[:PORT]/CHANNEL "
       "or ircs://HOST[:PORT]/CHANNEL"},
      {{"--irc", "irc://irc.example.org"},
       "--irc: the IRC address \"irc://irc.example.org\" has no channel"},
      {{"--irc", "irc://irc.example.org:99999/room"},
       "--irc: the IRC address \"irc://irc.example.org:99999/room\" is not "
       "irc://HOST[:PORT]/CHANNEL or ircs://HOST[:PORT]/CHANNEL"},
      {{"--irc", "irc://irc.example.org/two,rooms"},
       "--irc: the IRC address \"irc://irc.example.org/two,rooms\" has a channel name with a "
       "space, comma, colon or control character"},
      {{"--irc", "irc://alice:s3cret@irc.example.org/room"},
       "--irc: the IRC address holds a user or password; give the password in a file instead"},
      {{"--irc", "irc://irc.example.org/room", "--irc-nick", "9lives"},
       "the IRC nick \"9lives\" is not one IRC allows (a letter first; letters, digits, - and "
       "[]\\`_^{|}; at most 30)"},
      {{"--irc", "irc://irc.example.org/room", "--irc-password-file", missing},
       "cannot read the password file " + missing + ": No such file or directory"},
      {{"--irc", "irc://irc.example.org/room", "--irc-password-file", file},
       "the password file " + file + " is empty"},
      {{"--irc", "irc://irc.example.org/room", "--irc-ca", file}, "--irc-ca needs an ircs:// URL"},
      {{"--irc", "ircs://irc.example.org/room", "--irc-ca", missing},
       "cannot read the CA file " + missing + ": No such file or directory"},
      {{"--irc-listed", "10"}, "--irc-listed needs --irc"},
      {{"--irc", "irc://irc.example.org/room", "--irc-listed", "1001"},
       "--irc-listed: '1001' is not a number from 0 to 1000"},
      {{"--port", takenPort},
       "cannot listen on TCP port " + takenPort + ": Address already in use"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    HostProgram host;
    EXPECT_EQ(host.RunToEnd(row.arguments), 2);
    EXPECT_EQ(host.Stderr().toStdString(), ("kelvane-host: " + row.line + "\n").toStdString());
    EXPECT_EQ(host.Stdout(), "");
    EXPECT_FALSE(host.Stderr().contains("s3cret"));
  }
}

// SIGTERM and SIGINT end it as the window's exit does: what is queued for the members
// still reaches them, then every member sees its connection end; nothing is announced;
// the status is 0.
TEST(KelvaneHost, SigtermAndSigintEndItWithEveryMemberSeeingTheEnd) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    HostProgram host;
    ASSERT_TRUE(host.Start({}));
    RawPeer alice = RawPeer::Connect(host.port);
    alice.Send("Enter:alice");
    EXPECT_EQ(alice.ReadOnce(), "Enter:alice");
    RawPeer bob = RawPeer::Connect(host.port);
    EXPECT_EQ(bob.ReadOnce(), "Enter:alice");
    bob.Send("Enter:bob");
    EXPECT_EQ(bob.ReadOnce(), "Enter:bob");
    EXPECT_EQ(alice.ReadOnce(), "Enter:bob");
    RawPeer nameless = RawPeer::Connect(host.port);
    EXPECT_EQ(nameless.ReadExactly(20), "Enter:aliceEnter:bob");
    // Three lines, which leave for bob 100 ms apart: most are still queued at the signal.
    QByteArray expected;
    for (const char* line : {"one", "two", "three"}) {
      alice.Send(QByteArray("Message:") + line);
      ASSERT_TRUE(WaitUntil([&] { return host.Printed(QByteArray("<alice> ") + line); }));
      expected += QByteArray("Message:<alice> ") + line;
    }
    host.Signal(signal);
    QByteArray toBob, toAlice, toNameless;
    EXPECT_TRUE(bob.WaitClosed(5s, &toBob));
    EXPECT_EQ(toBob, expected);
    EXPECT_TRUE(alice.WaitClosed(5s, &toAlice));
    EXPECT_EQ(toAlice, "");
    EXPECT_TRUE(nameless.WaitClosed(5s, &toNameless));
    EXPECT_EQ(toNameless, expected);
    for (RawPeer* member : {&alice, &bob, &nameless}) member->Close();  // the host waits for it
    EXPECT_EQ(host.WaitEnd(), 0);
    EXPECT_FALSE(host.Stdout().contains("退室"));  // dropped, not announced
  }
}

// --log holds exactly the log's lines in the saved format (the peers' bytes as they
// came, here Shift_JIS, while standard output shows them as text), and a rotation (the
// file moved away, then SIGHUP) goes on in a new file at the same path.
TEST(KelvaneHost, LogFileHoldsTheSavedLinesAndSurvivesARotation) {
  QTemporaryDir dir;
  const QString path = dir.filePath("room.log");
  HostProgram host;
  ASSERT_TRUE(host.Start({"--log", path, "--encoding", "shift_jis"}));
  const QByteArray hana = "\x82\xcd\x82\xc8";  // はな in Shift_JIS
  RawPeer member = RawPeer::Connect(host.port);
  member.Send("Enter:" + hana);
  EXPECT_EQ(member.ReadOnce(), "Enter:" + hana);
  member.Send("Message:" + hana + " one");
  ASSERT_TRUE(WaitUntil([&] { return host.Printed("<はな> はな one"); }));
  const QByteArray before =
      "Connected from Client: localhost(127.0.0.1)\r\n"
      "Information: " +
      hana +
      "さんが入室しました。\r\n"
      "<" +
      hana + "> " + hana + " one\r\n";
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(host.LogLines(),
            QList<QByteArray>({"Connected from Client: localhost(127.0.0.1)",
                               "Information: はなさんが入室しました。", "<はな> はな one"}));

  ASSERT_TRUE(QFile::rename(path, path + ".1"));
  host.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(path); }));
  member.Send("Message:two");
  ASSERT_TRUE(WaitUntil([&] { return host.Printed("<はな> two"); }));
  member.Close();
  ASSERT_TRUE(WaitUntil([&] { return host.LogLines().size() == 6; }));
  EXPECT_EQ(ReadFile(path + ".1"), before);
  EXPECT_EQ(ReadFile(path), "<" + hana +
                                "> two\r\n"
                                "Information: " +
                                hana +
                                "さんが退室しました。\r\n"
                                "Disconnected from Client: localhost(127.0.0.1)\r\n");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitEnd(), 0);
}

// With NOTIFY_SOCKET set, as systemd sets it for a Type=notify unit, "READY=1" arrives
// there once the host listens.
TEST(KelvaneHost, ReadinessReachesTheNotifySocketOnceItListens) {
  QTemporaryDir dir;
  const QByteArray path = dir.filePath("notify").toLocal8Bit();
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(path));
  HostProgram host;
  ASSERT_TRUE(host.Start({}, environment));
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  char message[512] = {};
  const ssize_t n = ::recv(fd, message, sizeof message - 1, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(QByteArray(message, n).split('\n').contains("READY=1")) << message;
  RawPeer member = RawPeer::Connect(host.port);  // it listens by then
  EXPECT_TRUE(member.Valid());
  member.Close();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitEnd(), 0);
}

}  // namespace
