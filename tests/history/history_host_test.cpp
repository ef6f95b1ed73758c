// kelvane-host with --history: every event of the room recorded with its source and its
// text decoded, nothing else of the log; the room's numbering going on after a restart;
// files it cannot use refused with one line and status 2; a full disk, a read-only file and
// a file locked by another process while members talk: the room keeps relaying, the failure
// is told once, and every line is stored once the file can be written again; SIGKILL in the
// middle of a conversation: what was lost is counted and lies within the last batch.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "BackgroundReader.h"
#include "HeadlessHost.h"
#include "HostArguments.h"
#include "HostProgram.h"
#include "HostSide.h"
#include "RawPeer.h"
#include "StoreProbe.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// A plain member whose reads are kept by a thread of their own.
class Member {
 public:
  Member(quint16 port, const QByteArray& name)
      : peer_(RawPeer::Connect(port)), reader_(std::make_unique<BackgroundReader>(peer_.Fd())) {
    peer_.Send("Enter:" + name);
  }
  void Send(const QByteArray& message) { peer_.Send(message); }
  bool WaitFor(const QByteArray& message, std::chrono::milliseconds deadline = 10s) const {
    return WaitUntil([&] { return reader_->Reads().contains(message); }, deadline);
  }
  void Close() {
    reader_.reset();
    peer_.Close();
  }

 private:
  RawPeer peer_;
  std::unique_ptr<BackgroundReader> reader_;
};

QStringList Texts(const QList<THistoryLine>& lines) {
  QStringList texts;
  for (const THistoryLine& line : lines) {
    if (line.kind == THistoryKind::Line) texts << line.text;
  }
  return texts;
}

// Shift_JIS: "アリス" and "こんにちは".
const QByteArray kAliceSjis("\x83\x41\x83\x8a\x83\x58");
const QByteArray kHelloSjis("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");

// The host in this process, on a file of the test's own: every event of the room goes to
// the history as a line of its kind, source, name and text in Unicode, numbered on from the
// file's largest seq; the members' connections are in the log but not in the history.
TEST(HistoryHost, RecordsEveryEventOfTheRoomAndNumbersOnAfterARestart) {
  QTemporaryDir folder;
  THostSettings settings;
  settings.port = FreePort();
  settings.encoding = TEncoding::ShiftJis;
  settings.logFile = folder.filePath("room.log");
  settings.history = THistorySettings{folder.filePath("history.sqlite"), 0, QuickLimits()};
  {
    THeadlessHost host(settings);
    ASSERT_EQ(host.Start(), std::nullopt);
    THostSide& room = host.Room();
    EXPECT_EQ(room.NextSequence(), 1u);
    Member alice(settings.port, kAliceSjis);
    ASSERT_TRUE(alice.WaitFor("Enter:" + kAliceSjis));
    alice.Send("Message:" + kHelloSjis);
    ASSERT_TRUE(WaitUntil([&] { return room.NextSequence() == 3; }));
    const TConnectionId carol = room.AddRemote("carol", TRoomSource::Irc);
    room.RelayRemote(TRoomSource::Irc, carol, "carol", "waves", true);
    room.RelayRemote(TRoomSource::Irc, 0, "dave", "from afar");
    const TConnectionId erin = room.AddRemote("erin", TRoomSource::Browser);
    room.RelayRemote(TRoomSource::Browser, erin, "erin", "<b>hi</b>");
    room.RemoveRemote(erin);
    ASSERT_TRUE(WaitUntil([&] { return room.NextSequence() == 9; }));
    host.Stop();
  }
  const QList<THistoryLine> first = StoredLines(settings.history->path);
  ASSERT_EQ(first.size(), 8);
  QList<THistoryLine> expected = {
      {1, 0, THistoryKind::Arrival, THistorySource::Member, "アリス", ""},
      {2, 0, THistoryKind::Line, THistorySource::Member, "アリス", "こんにちは"},
      {3, 0, THistoryKind::Arrival, THistorySource::Irc, "carol", ""},
      {4, 0, THistoryKind::Action, THistorySource::Irc, "carol", "waves"},
      {5, 0, THistoryKind::Line, THistorySource::Irc, "dave", "from afar"},
      {6, 0, THistoryKind::Arrival, THistorySource::Browser, "erin", ""},
      {7, 0, THistoryKind::Line, THistorySource::Browser, "erin", "<b>hi</b>"},
      {8, 0, THistoryKind::Departure, THistorySource::Browser, "erin", ""},
  };
  for (qsizetype i = 0; i < first.size(); ++i) expected[i].utcMs = first[i].utcMs;
  EXPECT_EQ(first, expected);
  // The log keeps the connection's line and the members' bytes as they came.
  QFile log(settings.logFile);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray logged = log.readAll();
  EXPECT_TRUE(logged.contains("Connected from Client"));
  EXPECT_TRUE(logged.contains("<" + kAliceSjis + "> " + kHelloSjis + "\r\n"));

  THeadlessHost again(settings);
  ASSERT_EQ(again.Start(), std::nullopt);
  EXPECT_EQ(again.Room().NextSequence(), 9u);
  again.Room().RelayRemote(TRoomSource::Irc, 0, "dave", "again");
  again.Stop();
  const QList<THistoryLine> second = StoredLines(settings.history->path);
  ASSERT_EQ(second.size(), 9);
  EXPECT_EQ(second.mid(0, 8), expected);
  EXPECT_EQ(second[8].seq, 9u);
  EXPECT_EQ(second[8].text, "again");
}

// --history and --history-days as settings, and the line of each bad use.
TEST(HistoryHost, ArgumentsBecomeSettingsOrOneLine) {
  auto parse = [](const QStringList& arguments) {
    return ParseHostArguments(QStringList{"kelvane-host"} + arguments);
  };
  EXPECT_FALSE(parse({}).settings.history.has_value());
  const THostArguments kept = parse({"--history", "/var/lib/kelvane-host/history.sqlite"});
  ASSERT_EQ(kept.outcome, THostArguments::Outcome::Run);
  ASSERT_TRUE(kept.settings.history.has_value());
  EXPECT_EQ(kept.settings.history->path, "/var/lib/kelvane-host/history.sqlite");
  EXPECT_EQ(kept.settings.history->keepDays, 0);
  const THostArguments days = parse({"--history-days", "90", "--history", "h.sqlite"});
  ASSERT_EQ(days.outcome, THostArguments::Outcome::Run) << days.text.toStdString();
  EXPECT_EQ(days.settings.history->keepDays, 90);

  const std::vector<std::pair<QStringList, QString>> bad = {
      {{"--history-days", "3"}, "--history-days needs --history"},
      {{"--history", ""}, "--history: no file name"},
      {{"--history", "h", "--history-days", "0"},
       "--history-days: '0' is not a number of days (1 to 36500)"},
      {{"--history", "h", "--history-days", "36501"},
       "--history-days: '36501' is not a number of days (1 to 36500)"},
      {{"--history", "h", "--history-days", "+7"},
       "--history-days: '+7' is not a number of days (1 to 36500)"},
      {{"--history", "h", "--history-days", "a week"},
       "--history-days: 'a week' is not a number of days (1 to 36500)"},
  };
  for (const auto& [arguments, line] : bad) {
    const THostArguments parsed = parse(arguments);
    EXPECT_EQ(parsed.outcome, THostArguments::Outcome::Fail) << arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.text, "kelvane-host: " + line);
  }
}

struct Refused {
  const char* label;
  QStringList sql;      // run on a history of 2000 lines
  qint64 at = 0;        // or the file's bytes from here
  QByteArray replaced;  // replaced by these
  const char* said;     // the line after "the history PATH ", up to its end or to "..."
};

void PrintTo(const Refused& refused, std::ostream* out) {
  *out << refused.label;
}

class RefusedHistories : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedHistories, EndTheHostWithOneLineAndStatus2) {
  QTemporaryDir folder;
  const QString path = folder.filePath("history.sqlite");
  {
    StoreProbe probe(path);
    ASSERT_TRUE(probe.Open());
    for (quint64 seq = 1; seq <= 2000; ++seq) probe.Add(seq, 1, "a", "a line of the history");
  }
  if (!GetParam().sql.isEmpty()) {
    ASSERT_TRUE(RunSql(path, GetParam().sql));
  }
  if (!GetParam().replaced.isEmpty()) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(GetParam().at);
    file.write(GetParam().replaced);
  }
  HostProgram host;
  EXPECT_EQ(host.RunToEnd({"--port", QString::number(FreePort()), "--history", path}), 2);
  QByteArray said = "kelvane-host: the history " + path.toUtf8() + " " + GetParam().said;
  if (said.endsWith("...")) {
    said.chop(3);
    EXPECT_TRUE(host.Stderr().startsWith(said)) << host.Stderr().data();
    EXPECT_EQ(host.Stderr().count('\n'), 1);
  } else {
    EXPECT_EQ(host.Stderr(), said + "\n");
  }
  EXPECT_TRUE(host.Stdout().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedHistories,
    ::testing::Values(
        Refused{"NewerVersion",
                {"PRAGMA user_version = 7"},
                0,
                {},
                "has version 7, newer than this program's 2; use a newer kelvane-host or "
                "another file"},
        Refused{"NotADatabase", {}, 0, "Kelvane log file, not SQLite", "is not an SQLite database"},
        Refused{"Damaged", {}, 4096 * 3, QByteArray(4096, '\x55'), "is damaged: ..."}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Faults of the file while the host runs -------------------------------------------

// A fault made and mended by the test on the history's file while the host writes it.
class Fault {
 public:
  virtual ~Fault() = default;
  // Where the history is; empty with a reason in `skip` when the fault cannot be made here.
  virtual QString Prepare(QString* skip) = 0;
  virtual bool Begin() = 0;
  virtual void End() = 0;
};

// A file system that becomes full: a small one in memory, mounted in a mount namespace of
// this test's own, which the host inherits.
class FullDisk : public Fault {
 public:
  ~FullDisk() override {
    End();
    if (mounted_) ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
  }
  QString Prepare(QString* skip) override {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kelvane-test", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0,
                "size=4m") != 0) {
      *skip = "cannot mount a small file system here (needs root)";
      return {};
    }
    mounted_ = true;
    return folder_.filePath("history.sqlite");
  }
  // Fills it to the last byte.
  bool Begin() override {
    const int fd = ::open(QFile::encodeName(folder_.filePath("filler")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    qint64 written = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.constData(), size_t(block.size()))) > 0;) {
      written += n;
    }
    while (::write(fd, "f", 1) == 1) ++written;
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full && written > 0;
  }
  void End() override { QFile::remove(folder_.filePath("filler")); }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
};

// Sets or clears the immutable flag; false when the file system or the user cannot.
bool SetImmutable(const QString& path, bool immutable) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A file that becomes read-only for everybody, root too: immutable (chattr +i), on a file
// system where that ends the writes of descriptors already open (ext4, xfs; not tmpfs).
// The folder is beside the test, on the build's disk.
class ReadOnlyFile : public Fault {
 public:
  ~ReadOnlyFile() override { End(); }
  QString Prepare(QString* skip) override {
    const QString probe = folder_.filePath("probe");
    const int fd =
        ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool set = fd >= 0 && SetImmutable(probe, true);
    const bool refused = set && ::write(fd, "x", 1) < 0;
    if (set) SetImmutable(probe, false);
    if (fd >= 0) ::close(fd);
    if (!refused) {
      *skip =
          "immutable files that refuse open descriptors are not available here (needs root, "
          "ext4 or xfs)";
      return {};
    }
    path_ = folder_.filePath("history.sqlite");
    return path_;
  }
  bool Begin() override {
    made_ = SetImmutable(path_, true) && SetImmutable(path_ + "-wal", true);
    return made_;
  }
  void End() override {
    if (!made_) return;
    SetImmutable(path_, false);
    SetImmutable(path_ + "-wal", false);
    made_ = false;
  }

 private:
  QTemporaryDir folder_{QDir::currentPath() + "/history-XXXXXX"};
  QString path_;
  bool made_ = false;
};

// Another program holds the write lock (BEGIN EXCLUSIVE) for a while.
class LockedFile : public Fault {
 public:
  QString Prepare(QString*) override { return folder_.filePath("history.sqlite"); }
  bool Begin() override {
    lock_ = std::make_unique<FileLock>(folder_.filePath("history.sqlite"));
    return lock_->Lock();
  }
  void End() override { lock_.reset(); }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<FileLock> lock_;
};

struct FaultCase {
  const char* label;
  std::function<std::unique_ptr<Fault>()> make;
  const char* reason;  // SQLite's words in the line told, the path for %1
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.label;
}

class FaultsWhileTheRoomTalks : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsWhileTheRoomTalks, AreToldOnceWhileTheRoomRelaysAndEveryLineIsStoredAfter) {
  const std::unique_ptr<Fault> fault = GetParam().make();
  QString skip;
  const QString path = fault->Prepare(&skip);
  if (path.isEmpty()) GTEST_SKIP() << skip.toStdString();
  HostProgram host;
  ASSERT_TRUE(host.Start({"--history", path})) << host.Stderr().data();
  Member alice(host.port, "alice"), bob(host.port, "bob");
  ASSERT_TRUE(alice.WaitFor("Enter:bob"));
  QStringList said;
  auto say = [&](const QString& text) {
    alice.Send("Message:" + text.toUtf8());
    said << text;
    return bob.WaitFor("Message:<alice> " + text.toUtf8(), 2s);
  };
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(say(QStringLiteral("before %1").arg(i)));
  ASSERT_TRUE(WaitUntil([&] { return Texts(StoredLines(path)).size() == 3; }));

  ASSERT_TRUE(fault->Begin());
  QElapsedTimer during;
  during.start();
  for (int i = 1; i <= 8; ++i) {
    EXPECT_TRUE(say(QStringLiteral("during %1").arg(i))) << "the room stopped relaying";
    SpinFor(300ms);
  }
  const QByteArray told = "kelvane-host: cannot write the history " + path.toUtf8() + ": " +
                          QString::fromUtf8(GetParam().reason).replace("%1", path).toUtf8() +
                          "; the room goes on, and the history is tried again every 1 s\n";
  ASSERT_TRUE(WaitUntil([&] { return host.Stderr().contains(told); }, 5s)) << host.Stderr().data();
  SpinFor(3000ms - std::chrono::milliseconds(during.elapsed()));  // tries enough
  EXPECT_EQ(host.Stderr().count("cannot write the history"), 1) << host.Stderr().data();

  fault->End();
  ASSERT_TRUE(WaitUntil([&] { return host.Stderr().contains("is written again"); }, 10s))
      << host.Stderr().data();
  ASSERT_TRUE(say("after"));
  ASSERT_TRUE(WaitUntil([&] { return Texts(StoredLines(path)) == said; }, 5s))
      << Texts(StoredLines(path)).join(", ").toStdString();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitEnd(), 0);
  EXPECT_EQ(host.Stderr().count("cannot write the history"), 1) << host.Stderr().data();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultsWhileTheRoomTalks,
    ::testing::Values(FaultCase{"FullDisk", [] { return std::make_unique<FullDisk>(); },
                                "database or disk is full"},
                      FaultCase{"ReadOnlyFile", [] { return std::make_unique<ReadOnlyFile>(); },
                                "disk I/O error (%1 cannot be written: Operation not permitted)"},
                      FaultCase{"LockedByAnotherProcess",
                                [] { return std::make_unique<LockedFile>(); },
                                "database is locked"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- SIGKILL ----------------------------------------------------------------------------

// Four members talk, each a line every 300 ms, when the host is killed. The lines it had
// relayed (printed) and that the file lacks after a restart are counted; each of them was
// relayed in the last moments before the kill (the batch interval, 200 ms, its commit, and
// a margin for a loaded machine), as the test saw the host print it. The restarted host
// goes on writing the same file.
TEST(HistoryHost, LosesAtMostTheLastBatchToSigkill) {
  QTemporaryDir folder;
  const QString path = folder.filePath("history.sqlite");
  HostProgram host;
  ASSERT_TRUE(host.Start({"--history", path})) << host.Stderr().data();
  std::vector<std::unique_ptr<Member>> members;
  for (int k = 0; k < 4; ++k) {
    members.push_back(std::make_unique<Member>(host.port, "m" + QByteArray::number(k)));
  }
  ASSERT_TRUE(members.back()->WaitFor("Enter:m0"));
  ASSERT_TRUE(members.front()->WaitFor("Enter:m3"));

  std::map<QString, qint64> relayedAt;  // text -> ms since the start, when seen printed
  QElapsedTimer clock;
  clock.start();
  auto look = [&] {
    for (const QByteArray& line : host.LogLines()) {
      const int close = line.indexOf("> ");
      if (!line.startsWith("<m") || close < 0) continue;
      relayedAt.try_emplace(QString::fromUtf8(line.mid(close + 2)), clock.elapsed());
    }
  };
  for (int i = 0; clock.elapsed() < 2600; ++i) {
    const int k = i % 4;
    members[size_t(k)]->Send("Message:" + QStringLiteral("m%1 line %2").arg(k).arg(i / 4).toUtf8());
    SpinFor(75ms);
    look();
  }
  host.Signal(SIGKILL);
  const qint64 killedAt = clock.elapsed();
  ASSERT_EQ(host.WaitEnd(), -1);
  look();

  members.clear();
  HostProgram again;
  ASSERT_TRUE(again.Start({"--history", path})) << again.Stderr().data();
  Member late(again.port, "late");
  ASSERT_TRUE(late.WaitFor("Enter:late"));
  late.Send("Message:after the restart");
  ASSERT_TRUE(WaitUntil([&] { return again.Printed("<late> after the restart"); }));
  again.Signal(SIGTERM);
  ASSERT_EQ(again.WaitEnd(), 0);

  const QList<THistoryLine> stored = StoredLines(path);
  std::set<QString> kept;
  for (const THistoryLine& line : stored) {
    if (line.kind == THistoryKind::Line) kept.insert(line.text);
  }
  EXPECT_TRUE(kept.count("after the restart"));
  int lost = 0;
  for (const auto& [text, at] : relayedAt) {
    if (kept.count(text)) continue;
    ++lost;
    EXPECT_GE(at, killedAt - 600) << text.toStdString() << " was lost";
  }
  for (const QString& text : kept) {
    EXPECT_TRUE(relayedAt.count(text) || text == "after the restart") << text.toStdString();
  }
  EXPECT_GT(relayedAt.size(), 25u);
  std::cout << "SIGKILL: " << lost << " of " << relayedAt.size() << " relayed lines lost\n";
  for (qsizetype i = 1; i < stored.size(); ++i) EXPECT_GT(stored[i].seq, stored[i - 1].seq);
}

}  // namespace
