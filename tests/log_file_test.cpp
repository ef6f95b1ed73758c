#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <csignal>
#include <deque>

#include "ConversationLog.h"
#include "LogFile.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A log with a saver whose dialog is answered from a queue (nothing queued: cancelled).
class LogFileTest : public ::testing::Test {
 protected:
  LogFileTest()
      : saver(
            [this](const TSaveDialogSettings& settings) -> std::optional<QString> {
              offered.push_back(settings);
              if (answers.empty()) return std::nullopt;
              const QString answer = answers.front();
              answers.pop_front();
              return answer;
            },
            [this] { return log.Bytes(); }) {}

  void Add(const char* line) { log.AddLogLine(TLogLine().Own(line)); }
  QString Path(const QString& name) const { return dir.filePath(name); }

  // Runs a save that must fail; returns the error text.
  template <class Exception>
  std::string Failure(void (TLogSaver::*save)()) {
    try {
      (saver.*save)();
    } catch (const Exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the save did not fail as expected";
    return {};
  }

  QTemporaryDir dir;
  TConversationLog log;
  std::deque<QString> answers;
  std::vector<TSaveDialogSettings> offered;
  TLogSaver saver;
};

TEST_F(LogFileTest, SaveAsWritesEveryLineWithCrLfAndKeepsTheName) {
  for (const char* line : {"a", "b", "c"}) Add(line);
  answers.push_back(Path("chat.log"));
  saver.SavelogAs1Click();
  EXPECT_EQ(ReadAll(Path("chat.log")), QByteArray("a\r\nb\r\nc\r\n"));
  EXPECT_EQ(saver.LogFileName(), Path("chat.log"));
  ASSERT_EQ(offered.size(), 1u);
  const TSaveDialogSettings& first = offered[0];
  EXPECT_EQ(first.fileName, "Default.log");
  EXPECT_EQ(first.defaultSuffix, "log");
  EXPECT_FALSE(first.confirmOverwrite);
  ASSERT_EQ(first.nameFilters.size(), 2);
  EXPECT_TRUE(first.nameFilters[0].startsWith("Log ("));
  EXPECT_TRUE(first.nameFilters[1].startsWith("All Files ("));
}

TEST_F(LogFileTest, EmptyLogGivesAnEmptyFileAndReplacesALongerOne) {
  WriteFile(Path("old.log"), QByteArray(5000, 'x'));
  answers.push_back(Path("old.log"));
  saver.SavelogAs1Click();
  EXPECT_TRUE(QFile::exists(Path("old.log")));
  EXPECT_EQ(ReadAll(Path("old.log")), QByteArray());

  Add("short");
  saver.Savelog1Click();
  EXPECT_EQ(ReadAll(Path("old.log")), QByteArray("short\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.log"});
}

TEST_F(LogFileTest, EverySaveWritesTheWholeLogWithoutAskingAgain) {
  Add("first");
  answers.push_back(Path("chat.log"));
  saver.Savelog1Click();  // no name yet: asks
  Add("second");
  Add("third");
  saver.Savelog1Click();  // the name is known: no dialog
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(ReadAll(Path("chat.log")), QByteArray("first\r\nsecond\r\nthird\r\n"));
}

TEST_F(LogFileTest, NextDialogOffersTheLastChosenPath) {
  answers.push_back(Path("one.log"));
  answers.push_back(Path("two.log"));
  saver.SavelogAs1Click();
  saver.SavelogAs1Click();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1].fileName, Path("one.log"));
  EXPECT_EQ(saver.DialogSettings().fileName, Path("two.log"));
}

TEST_F(LogFileTest, CancelledDialogWritesNothingAndAsksAgainNextTime) {
  Add("a");
  saver.Savelog1Click();
  saver.Savelog1Click();
  EXPECT_EQ(offered.size(), 2u);
  EXPECT_TRUE(saver.LogFileName().isEmpty());
  EXPECT_EQ(offered[1].fileName, "Default.log");
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(LogFileTest, TypedNameWithoutExtensionGetsDotLog) {
  Add("a");
  answers.push_back(Path("notes"));
  saver.SavelogAs1Click();
  EXPECT_EQ(saver.LogFileName(), Path("notes.log"));
  EXPECT_EQ(ReadAll(Path("notes.log")), QByteArray("a\r\n"));
  EXPECT_FALSE(QFile::exists(Path("notes")));
  EXPECT_EQ(WithDefaultSuffix("/x/notes.txt", "log"), "/x/notes.txt");
  EXPECT_EQ(WithDefaultSuffix("/x.d/notes", "log"), "/x.d/notes.log");
}

TEST_F(LogFileTest, PeerBytesAreSavedExactlyAsReceived) {
  const QByteArray sjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
  const QByteArray invalid = "\xff\x80\x82";
  log.AddLogLine(TLogLine().Own("<").Peer(sjis).Own("> ").Peer(invalid));
  answers.push_back(Path("raw.log"));
  saver.SavelogAs1Click();
  EXPECT_EQ(ReadAll(Path("raw.log")), "<" + sjis + "> " + invalid + "\r\n");
}

TEST_F(LogFileTest, MissingFolderIsReportedWithThePathAndTheNameKept) {
  Add("a");
  const QString path = Path("no such folder/chat.log");
  answers.push_back(path);
  EXPECT_EQ(Failure<EFCreateError>(&TLogSaver::SavelogAs1Click),
            ("ﾌｧｲﾙ " + path + " を作成できません").toStdString());
  EXPECT_EQ(saver.LogFileName(), path);
  // Retried without a dialog, failing the same way while the cause lasts.
  EXPECT_EQ(Failure<EFCreateError>(&TLogSaver::Savelog1Click),
            ("ﾌｧｲﾙ " + path + " を作成できません").toStdString());
  EXPECT_EQ(offered.size(), 1u);
  ASSERT_TRUE(QDir(dir.path()).mkdir("no such folder"));
  saver.Savelog1Click();
  EXPECT_EQ(ReadAll(path), QByteArray("a\r\n"));
}

TEST_F(LogFileTest, FileUsedAsAFolderIsReported) {
  WriteFile(Path("plain"), "x");
  const QString path = Path("plain/chat.log");
  answers.push_back(path);
  EXPECT_EQ(Failure<EFCreateError>(&TLogSaver::SavelogAs1Click),
            ("ﾌｧｲﾙ " + path + " を作成できません").toStdString());
  EXPECT_EQ(saver.LogFileName(), path);
}

// A folder nobody may write into, root included: an immutable folder for root, a
// folder without write permission for anyone else.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& path) : path_(path) {
    if (!QDir().mkpath(path)) return;
    if (::geteuid() != 0) {
      ready_ = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
      return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ready_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ~ReadOnlyFolder() {
    if (::geteuid() != 0) {
      QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      return;
    }
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  bool Ready() const { return ready_; }

 private:
  QString path_;
  bool ready_ = false;
};

TEST_F(LogFileTest, ReadOnlyFolderIsReportedAndAnEarlierFileStays) {
  const QString folder = Path("locked");
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteFile(folder + "/chat.log", "earlier\r\n");
  ReadOnlyFolder locked(folder);
  if (!locked.Ready()) GTEST_SKIP() << "this file system cannot make a folder read-only for us";
  Add("a");
  answers.push_back(folder + "/chat.log");
  EXPECT_EQ(Failure<EFCreateError>(&TLogSaver::SavelogAs1Click),
            ("ﾌｧｲﾙ " + folder + "/chat.log を作成できません").toStdString());
  EXPECT_EQ(saver.LogFileName(), folder + "/chat.log");
  EXPECT_EQ(ReadAll(folder + "/chat.log"), QByteArray("earlier\r\n"));
}

// Limits the size of any file this process writes, as a full disk would, for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ready_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  bool Ready() const { return ready_; }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
  bool ready_ = false;
};

TEST_F(LogFileTest, FailedWriteLeavesTheEarlierFileIntact) {
  const QString path = Path("chat.log");
  WriteFile(path, "earlier\r\n");
  for (int i = 0; i < 5000; ++i) Add("a line long enough to pass the limit soon");
  answers.push_back(path);
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Ready());
    EXPECT_EQ(Failure<EWriteError>(&TLogSaver::SavelogAs1Click), "ｽﾄﾘｰﾑへの書き込みｴﾗｰ");
  }
  EXPECT_EQ(ReadAll(path), QByteArray("earlier\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"chat.log"});
  EXPECT_EQ(saver.LogFileName(), path);
  saver.Savelog1Click();  // the cause gone, the same name works
  EXPECT_EQ(ReadAll(path), log.Bytes());
}

}  // namespace

namespace {

// The real dialog gets the settings; run stands in for the person answering it.
TEST(SaveDialog, IsSetUpFromTheSettings) {
  TSaveDialogSettings settings;
  settings.fileName = "Default.log";
  std::optional<QString> chosen = ExecSaveDialog(nullptr, settings, [](QFileDialog& dialog) {
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), "log");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog.nameFilters(), QStringList({"Log (*.log)", "All Files (*)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), "Log (*.log)");
    EXPECT_EQ(dialog.selectedFiles().value(0).section('/', -1), "Default.log");
    return false;  // cancelled
  });
  EXPECT_EQ(chosen, std::nullopt);

  QTemporaryDir dir;
  settings.fileName = dir.filePath("last.log");
  chosen = ExecSaveDialog(nullptr, settings, [&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.directory().absolutePath(), QDir(dir.path()).absolutePath());
    return true;
  });
  EXPECT_EQ(chosen, std::optional<QString>(dir.filePath("last.log")));
}

}  // namespace
