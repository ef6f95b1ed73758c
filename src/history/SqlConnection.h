#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <chrono>
#include <optional>

class QSqlError;

// What SQLite said when a statement failed: its primary result code (SQLITE_BUSY, _FULL,
// ...) and its message ("database is locked").
struct TSqlFailure {
  int code = 0;
  QString text;

  static TSqlFailure Of(const QSqlError& error);
};

// SQLite's primary result codes that the store tells apart.
namespace SqliteCode {
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;
inline constexpr int kIoError = 10;
inline constexpr int kCorrupt = 11;
inline constexpr int kFull = 13;
inline constexpr int kNotADatabase = 26;
}  // namespace SqliteCode

// One connection to the history's file through Qt's QSQLITE driver, for the thread that
// makes it: Qt's connections are used from their own thread only. A locked database is
// waited for `busyTimeout` by each statement. Closed when destroyed; queries made on it
// must be gone by then.
class TSqlConnection {
 public:
  TSqlConnection(const QString& path, std::chrono::milliseconds busyTimeout);
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  // Opens the file, making it when it is missing (SQLite reads nothing yet: a file that
  // is no database fails at the first statement). The reason when it cannot.
  std::optional<TSqlFailure> Open();
  const QString& Path() const { return path_; }

  // A query of this connection, forward only.
  QSqlQuery Query() const;
  // Runs sql, which gives no rows (or whose rows are not wanted).
  std::optional<TSqlFailure> Run(const QString& sql);
  // Runs sql and returns the first column of its first row (an invalid QVariant for no
  // row), or the failure in `failure`.
  std::optional<QVariant> Value(const QString& sql, TSqlFailure* failure);

 private:
  QString path_;
  QString name_;
  std::chrono::milliseconds busyTimeout_;
  QSqlDatabase database_;
};
