// The history's file and its versions: a file of the first version (the lines alone) is
// brought to the current one, its lines searchable; files that cannot be used are refused
// with one line and left as they were: a newer version, a file that is no database, a
// damaged one, another program's database, a folder that is not there.

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>

#include "StoreProbe.h"

namespace {

constexpr qint64 kBase = 1700000000000;

// The first version as it was written: the table of lines, the application id, version 1,
// in SQLite's default rollback journal.
const QStringList kFirstVersion = {
    "CREATE TABLE lines (seq INTEGER PRIMARY KEY, utc INTEGER NOT NULL, kind INTEGER NOT NULL, "
    "source INTEGER NOT NULL, name TEXT NOT NULL, text TEXT NOT NULL)",
    "PRAGMA application_id = 1263294024",
    "PRAGMA user_version = 1",
};

// A missing or unreadable file gives empty bytes, so for MissingFolder the before and after
// comparison is empty against empty.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads through a connection of its own, so the value is the one kept in the file. An empty string
// means the open or the query failed.
QString Pragma(const QString& path, const char* name) {
  QString value;
  QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "pragma");
  {
    database.setDatabaseName(path);
    database.open();
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("PRAGMA ") + name) && query.next())
      value = query.value(0).toString();
  }
  // removeDatabase wants no handle or query left on the connection: the block ends the query, and
  // this assignment drops the last handle.
  database = QSqlDatabase();
  QSqlDatabase::removeDatabase("pragma");
  return value;
}

// A file of the current version with `lines` lines, closed.
void MakeStore(const QString& path, int lines) {
  // The probe's destructor stops the store, which writes the lines still waiting before the caller
  // touches the file.
  StoreProbe probe(path);
  ASSERT_TRUE(probe.Open()) << probe.Failure().toStdString();
  for (int seq = 1; seq <= lines; ++seq) {
    probe.Add(quint64(seq), kBase + seq, "alice", QStringLiteral("line number %1").arg(seq));
  }
}

class HistorySchema : public ::testing::Test {
 protected:
  QString Path() const { return folder_.filePath("history.sqlite"); }
  QTemporaryDir folder_;
};

TEST_F(HistorySchema, BringsAFileOfTheFirstVersionToTheCurrentOne) {
  QStringList first = kFirstVersion;
  first << "INSERT INTO lines VALUES (1, 1700000000000, 2, 0, 'アリス', '')"
        << "INSERT INTO lines VALUES (2, 1700000001000, 0, 0, 'アリス', '今日の天気は晴れです')"
        << "INSERT INTO lines VALUES (3, 1700000002000, 1, 1, 'carol', 'waves at the café')";
  ASSERT_TRUE(RunSql(Path(), first));
  // Pins the starting journal mode, so that "wal" at the end shows a change made by the upgrade.
  ASSERT_EQ(Pragma(Path(), "journal_mode"), "delete");

  StoreProbe probe(Path());
  ASSERT_TRUE(probe.Open()) << probe.Failure().toStdString();
  EXPECT_EQ(probe->LargestSeq(), 3u);
  EXPECT_EQ(Seqs(probe.Before(4, 10).lines), (QList<quint64>{1, 2, 3}));
  THistoryQuery query;
  query.words = "天気";
  EXPECT_EQ(Seqs(probe.Search(query).hits), (QList<quint64>{2}));
  query.words = "CAFE";
  EXPECT_EQ(Seqs(probe.Search(query).hits), (QList<quint64>{3}));
  // The lines that come are found too.
  probe.Add(4, kBase, "bob", "the weather: 天気");
  // Counts the lines this probe has written, not the three already in the file.
  ASSERT_TRUE(probe.WaitWritten(1));
  query.words = "天気";
  EXPECT_EQ(Seqs(probe.Search(query).hits), (QList<quint64>{4, 2}));
  probe.Stop();

  EXPECT_EQ(Pragma(Path(), "user_version"), "2");
  EXPECT_EQ(Pragma(Path(), "journal_mode"), "wal");
}

struct Refusal {
  const char* label;
  std::function<void(const QString& path)> make;
  // An ending "..." means only the text before it is compared, for causes whose exact wording is
  // left open.
  const char* said;  // what follows "the history PATH "
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.label;
}

class RefusedFiles : public HistorySchema, public ::testing::WithParamInterface<Refusal> {};

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Bytes of the file from `at` replaced by `count` times `byte`.
void Damage(const QString& path, qsizetype at, qsizetype count, char byte) {
  QByteArray bytes = ReadAll(path);
  // A fatal assertion leaves only this helper, not the calling test. The strict bound keeps the
  // replacement inside the file, so its length stays the same.
  ASSERT_GT(bytes.size(), at + count);
  bytes.replace(at, count, QByteArray(count, byte));
  Write(path, bytes);
}

TEST_P(RefusedFiles, AreRefusedWithOneLineAndLeftAsTheyWere) {
  // Compared as std::string, because two const char* would compare addresses.
  const QString path = GetParam().label == std::string("MissingFolder")
                           ? folder_.filePath("missing/history.sqlite")
                           : Path();
  GetParam().make(path);
  const QByteArray before = ReadAll(path);

  StoreProbe probe(path);
  ASSERT_FALSE(probe.Open());
  // The two-argument arg() fills both places at once, so a "%2" inside the path is not replaced.
  const QString expected =
      QStringLiteral("the history %1 %2").arg(path, QString::fromUtf8(GetParam().said));
  if (expected.endsWith("..."))
    EXPECT_TRUE(probe.Failure().startsWith(expected.chopped(3))) << probe.Failure().toStdString();
  else
    EXPECT_EQ(probe.Failure(), expected);
  EXPECT_FALSE(probe.Failure().contains(QLatin1Char(10)));
  EXPECT_EQ(ReadAll(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFiles,
    ::testing::Values(
        Refusal{"NewerVersion",
                [](const QString& path) {
                  MakeStore(path, 3);
                  ASSERT_TRUE(RunSql(path, {"PRAGMA user_version = 3"}));
                },
                "has version 3, newer than this program's 2; use a newer kelvane-host or "
                "another file"},
        Refusal{"NotADatabase",
                [](const QString& path) {
                  // 24 bytes repeated 200 times make 4800, more than a full SQLite header, so the
                  // content is what is refused and not the size.
                  Write(path, QByteArray("<alice> not a database\r\n").repeated(200));
                },
                "is not an SQLite database"},
        Refusal{"DamagedPage",
                [](const QString& path) {
                  MakeStore(path, 3000);
                  // Overwrites bytes 24576 to 28671, one whole page at SQLite's default size of
                  // 4096; 3000 lines make the file long enough.
                  Damage(path, 4096 * 6, 4096, '\x55');
                },
                "is damaged: ..."},
        Refusal{"DamagedCell",
                [](const QString& path) {
                  MakeStore(path, 3000);
                  // Zeroes 40 bytes from offset 24676, leaving the first 100 bytes of that page
                  // intact, so the page still starts like a valid one.
                  Damage(path, 4096 * 6 + 100, 40, '\0');
                },
                "is damaged: ..."},
        Refusal{"CutShort",
                [](const QString& path) {
                  MakeStore(path, 3000);
                  // The header at the front survives and still records the full page count.
                  QFile::resize(path, QFile(path).size() / 2);
                },
                "is damaged: database disk image is malformed"},
        Refusal{"AnotherProgramsDatabase",
                [](const QString& path) {
                  // SQLite's application_id is 0 unless set, hence the zeros in the message.
                  ASSERT_TRUE(RunSql(path, {"CREATE TABLE accounts (id INTEGER, owner TEXT)"}));
                },
                "is not a kelvane-host history (its application_id is 0x00000000)"},
        Refusal{"MissingFolder", [](const QString&) {}, "cannot be opened: ..."}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
