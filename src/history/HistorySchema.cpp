/*
 * Decides whether a file is a history this program can use, and brings its tables up to the
 * current version. Prepare reads the file's numbers, refuses what Known does not accept, tests
 * that the file can be written, turns on WAL and then lets Upgrade run the steps still to be made.
 * Each step commits together with its new version number, so an interrupted upgrade goes on from
 * the last complete step at the next start. Problems come back as the end of a sentence that
 * begins with the file's name.
 */
#include "HistorySchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <functional>

#include "SearchText.h"
#include "SqlConnection.h"

namespace HistorySchema {
namespace {

using TStep = std::function<std::optional<TSqlFailure>(TSqlConnection&)>;

std::optional<TSqlFailure> MakeLines(TSqlConnection& connection) {
  if (auto failure = connection.Run(
          QStringLiteral("CREATE TABLE lines (seq INTEGER PRIMARY KEY, utc INTEGER NOT NULL, "
                         "kind INTEGER NOT NULL, source INTEGER NOT NULL, name TEXT NOT NULL, "
                         "text TEXT NOT NULL)")))
    return failure;
  // Set in the transaction of the first step, so that the tables and the id by which Known
  // recognises the file appear together.
  return connection.Run(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
}

// The index, and in it the lines and actions of the file.
std::optional<TSqlFailure> MakeIndex(TSqlConnection& connection) {
  // With content='' the index keeps no copy of its texts, so an entry can only be deleted by
  // giving the same words again. A change to what IndexedWords or NameWord returns therefore needs
  // a step that makes the index anew.
  if (auto failure = connection.Run(
          QStringLiteral("CREATE VIRTUAL TABLE line_words USING fts5(words, who, content='', "
                         "columnsize=0, tokenize='unicode61 remove_diacritics 2')")))
    return failure;
  QSqlQuery lines = connection.Query();
  QSqlQuery insert = connection.Query();
  if (!lines.exec(QStringLiteral("SELECT seq, name, text FROM lines WHERE kind IN (0, 1)"))) {
    return TSqlFailure::Of(lines.lastError());
  }
  insert.prepare(QStringLiteral("INSERT INTO line_words(rowid, words, who) VALUES (?, ?, ?)"));
  while (lines.next()) {
    insert.addBindValue(lines.value(0));
    insert.addBindValue(SearchText::IndexedWords(lines.value(2).toString()));
    insert.addBindValue(SearchText::NameWord(lines.value(1).toString()));
    if (!insert.exec()) return TSqlFailure::Of(insert.lastError());
  }
  if (lines.lastError().isValid()) return TSqlFailure::Of(lines.lastError());
  return std::nullopt;
}

// The step to version i + 1 is kSteps[i].
const TStep kSteps[] = {MakeLines, MakeIndex};
// Raising kVersion without adding a step, or the reverse, does not compile.
static_assert(std::size(kSteps) == kVersion);

// One step in a transaction of its own, the version set in it.
std::optional<TSqlFailure> RunStep(TSqlConnection& connection, int to) {
  // IMMEDIATE takes the write lock at once, so a locked file fails here, before the step has done
  // any work.
  if (auto failure = connection.Run(QStringLiteral("BEGIN IMMEDIATE"))) return failure;
  std::optional<TSqlFailure> failure = kSteps[to - 1](connection);
  if (!failure) failure = connection.Run(QStringLiteral("PRAGMA user_version = %1").arg(to));
  if (!failure) failure = connection.Run(QStringLiteral("COMMIT"));
  if (failure) connection.Run(QStringLiteral("ROLLBACK"));
  return failure;
}

// What the file's header and page 1 say, or why they cannot be read.
struct TFileIds {
  int applicationId = 0;
  int version = 0;
  int objects = 0;  // tables, indexes, ...
};

QString Unreadable(const TSqlFailure& failure) {
  if (failure.code == SqliteCode::kNotADatabase) return QStringLiteral("is not an SQLite database");
  if (failure.code == SqliteCode::kCorrupt) return QStringLiteral("is damaged: ") + failure.text;
  return QStringLiteral("cannot be read: ") + failure.text;
}

// SQLite opens a file without reading its content, so one that is no database is first noticed at
// these reads.
std::optional<QString> ReadIds(TSqlConnection& connection, TFileIds* ids) {
  TSqlFailure failure;
  const auto application = connection.Value(QStringLiteral("PRAGMA application_id"), &failure);
  if (!application) return Unreadable(failure);
  const auto version = connection.Value(QStringLiteral("PRAGMA user_version"), &failure);
  if (!version) return Unreadable(failure);
  const auto objects =
      connection.Value(QStringLiteral("SELECT count(*) FROM sqlite_master"), &failure);
  if (!objects) return Unreadable(failure);
  *ids = {application->toInt(), version->toInt(), objects->toInt()};
  return std::nullopt;
}

std::optional<QString> QuickCheck(TSqlConnection& connection) {
  QSqlQuery check = connection.Query();
  // The 1 ends the check at the first problem; a sound file gives the single row "ok", and no row
  // at all counts as damage.
  if (!check.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
    return Unreadable(TSqlFailure::Of(check.lastError()));
  }
  const QString verdict = check.next() ? check.value(0).toString() : QString();
  if (verdict != QLatin1String("ok")) {
    QString said = verdict.simplified();
    said.remove(QStringLiteral("*** in database main *** "));
    return QStringLiteral("is damaged: ") + said;
  }
  return std::nullopt;
}

// A write that changes nothing: a file that cannot be written (read-only, locked, on a
// full or read-only file system) is found now rather than at the room's first line.
std::optional<QString> CheckWritable(TSqlConnection& connection, int version) {
  if (auto failure = connection.Run(QStringLiteral("BEGIN IMMEDIATE"))) {
    return QStringLiteral("cannot be written: ") + failure->text;
  }
  // The version is set to the number it already has, so the write leaves the file's meaning as it
  // was.
  std::optional<TSqlFailure> failure =
      connection.Run(QStringLiteral("PRAGMA user_version = %1").arg(version));
  if (!failure) failure = connection.Run(QStringLiteral("COMMIT"));
  if (failure) {
    connection.Run(QStringLiteral("ROLLBACK"));
    return QStringLiteral("cannot be written: ") + failure->text;
  }
  return std::nullopt;
}

std::optional<QString> UseWal(TSqlConnection& connection) {
  TSqlFailure failure;
  const auto mode = connection.Value(QStringLiteral("PRAGMA journal_mode = WAL"), &failure);
  if (!mode) return QStringLiteral("cannot be written: ") + failure.text;
  // SQLite may answer with the mode still in force instead of an error when it cannot change it,
  // so the answer itself is compared.
  if (mode->toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
    return QStringLiteral("cannot use WAL mode (it stays in %1 mode)").arg(mode->toString());
  }
  return std::nullopt;
}

std::optional<QString> Known(const TFileIds& ids) {
  // All three must be zero: another program's database may have no application_id either, but its
  // tables make `objects` more than 0, so it is refused instead of getting the history's tables.
  const bool fresh = ids.applicationId == 0 && ids.version == 0 && ids.objects == 0;
  if (fresh) return std::nullopt;
  if (ids.applicationId != kApplicationId) {
    return QStringLiteral("is not a kelvane-host history (its application_id is 0x%1)")
        .arg(uint(ids.applicationId), 8, 16, QLatin1Char('0'));
  }
  if (ids.version > kVersion) {
    return QStringLiteral(
               "has version %1, newer than this program's %2; use a newer "
               "kelvane-host or another file")
        .arg(ids.version)
        .arg(kVersion);
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> Upgrade(TSqlConnection& connection, int version) {
  TFileIds ids;
  if (std::optional<QString> problem = ReadIds(connection, &ids)) return problem;
  if (std::optional<QString> problem = Known(ids)) return problem;
  // A new file at 0 goes through steps 1 and 2, a file at 1 only through step 2, and one at 2
  // through none.
  for (int to = ids.version + 1; to <= version; ++to) {
    if (std::optional<TSqlFailure> failure = RunStep(connection, to)) {
      return QStringLiteral("cannot be brought to version %1: %2").arg(to).arg(failure->text);
    }
  }
  return std::nullopt;
}

std::optional<QString> Prepare(TSqlConnection& connection, bool check) {
  TFileIds ids;
  if (std::optional<QString> problem = ReadIds(connection, &ids)) return problem;
  if (std::optional<QString> problem = Known(ids)) return problem;
  if (check) {
    if (std::optional<QString> problem = QuickCheck(connection)) return problem;
  }
  // The first write comes only here, after the refusals above, so a file of another program or of
  // a newer version is left as it was.
  if (std::optional<QString> problem = CheckWritable(connection, ids.version)) return problem;
  if (std::optional<QString> problem = UseWal(connection)) return problem;
  return Upgrade(connection, kVersion);
}

}  // namespace HistorySchema
