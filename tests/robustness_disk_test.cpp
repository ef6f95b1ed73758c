// Saving the log onto a file system that is really full: a small memory file system
// mounted in a mount namespace of this test's own, where the machine allows it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LogFile.h"

namespace {

// A 64 KiB file system at a fresh folder, seen by this process alone.
class FullDisk {
 public:
  FullDisk() {
    if (!folder_.isValid() || ::unshare(CLONE_NEWNS) != 0) return;
    // Keep the mount out of the machine's namespace, then mount the small one.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = ::mount("kelvane-test", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0,
                       "size=64k") == 0;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
  }
  bool Ready() const { return mounted_; }
  QString Path(const QString& name) const { return folder_.path() + "/" + name; }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Fill(const QString& path, qsizetype bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'f')) == bytes;
}

struct FullCase {
  const char* name;
  qsizetype filler;  // bytes taken before the save
  qsizetype log;     // bytes of the log to save
};

void PrintTo(const FullCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveOnAFullDisk : public ::testing::TestWithParam<FullCase> {};

// The write fails ("ｽﾄﾘｰﾑへの書き込みｴﾗｰ"), the earlier file is as it was and nothing
// half-written is left beside it; once there is room again the same save works.
TEST_P(SaveOnAFullDisk, ReportsTheWriteErrorAndKeepsTheEarlierFile) {
  FullDisk disk;
  if (!disk.Ready()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  const QString path = disk.Path("chat.log");
  WriteLogFile(path, "earlier\r\n");
  if (GetParam().filler > 0) {
    ASSERT_TRUE(Fill(disk.Path("filler"), GetParam().filler));
  }

  const QByteArray log(GetParam().log, 'x');
  try {
    WriteLogFile(path, log);
    ADD_FAILURE() << "the write did not fail";
  } catch (const EWriteError& error) {
    EXPECT_STREQ(error.what(), "ｽﾄﾘｰﾑへの書き込みｴﾗｰ");
  }
  EXPECT_EQ(ReadAll(path), QByteArray("earlier\r\n"));
  QStringList left = QDir(disk.Path("")).entryList(QDir::Files);
  left.removeAll("filler");
  EXPECT_EQ(left, QStringList{"chat.log"});

  QFile::remove(disk.Path("filler"));
  if (log.size() < 48 * 1024) {
    WriteLogFile(path, log);
    EXPECT_EQ(ReadAll(path), log);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOnAFullDisk,
    ::testing::Values(FullCase{"LogLargerThanTheDisk", 0, 256 * 1024},
                      // Small enough to wait in the file's buffer: fails when flushed.
                      FullCase{"DiskFilledByAnotherFile", 56 * 1024, 12 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
