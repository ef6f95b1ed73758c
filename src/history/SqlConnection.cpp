/*
 * Opens one separately named Qt connection and runs statements on it, turning every reported
 * failure into a TSqlFailure. Open comes before any statement, and Run and Value both go through
 * Query, so their results are read forward only.
 */
#include "SqlConnection.h"

#include <QSqlError>
#include <atomic>

namespace {

// Qt registers connections by name and a repeated name replaces the earlier connection; the atomic
// counter keeps names apart even across threads.
QString UniqueName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("kelvane-history-%1").arg(counter.fetch_add(1));
}

}  // namespace

TSqlFailure TSqlFailure::Of(const QSqlError& error) {
  TSqlFailure failure;
  // An extended result code holds its primary code in the low byte: 522 & 0xFF is 10, which is
  // kIoError.
  failure.code = error.nativeErrorCode().toInt() & 0xFF;
  failure.text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  return failure;
}

TSqlConnection::TSqlConnection(const QString& path, std::chrono::milliseconds busyTimeout)
    : path_(path), name_(UniqueName()), busyTimeout_(busyTimeout) {}

TSqlConnection::~TSqlConnection() {
  if (!database_.isValid()) return;
  database_.close();
  // The member must let go of the connection before removeDatabase, or Qt warns that it is still
  // in use.
  database_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(name_);
}

std::optional<TSqlFailure> TSqlConnection::Open() {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
    return TSqlFailure{0, QStringLiteral("Qt's SQLite driver is missing (libqt6sql6-sqlite)")};
  }
  database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
  database_.setDatabaseName(path_);
  database_.setConnectOptions(
      QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qint64(busyTimeout_.count())));
  if (!database_.open()) return TSqlFailure::Of(database_.lastError());
  return std::nullopt;
}

QSqlQuery TSqlConnection::Query() const {
  QSqlQuery query(database_);
  query.setForwardOnly(true);
  return query;
}

std::optional<TSqlFailure> TSqlConnection::Run(const QString& sql) {
  QSqlQuery query = Query();
  if (!query.exec(sql)) return TSqlFailure::Of(query.lastError());
  return std::nullopt;
}

std::optional<QVariant> TSqlConnection::Value(const QString& sql, TSqlFailure* failure) {
  QSqlQuery query = Query();
  if (!query.exec(sql)) {
    *failure = TSqlFailure::Of(query.lastError());
    return std::nullopt;
  }
  return query.next() ? query.value(0) : QVariant();
}
