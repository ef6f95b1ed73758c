#include "StoreProbe.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <optional>

#include "Wait.h"

using namespace std::chrono_literals;

THistoryLimits QuickLimits() {
  THistoryLimits limits;
  limits.batchInterval = 20ms;
  limits.retryInterval = 100ms;
  limits.busyTimeout = 50ms;
  limits.stopFlushLimit = 1000ms;
  return limits;
}

StoreProbe::StoreProbe(const QString& path, int keepDays, THistoryLimits limits) {
  settings_.path = path;
  settings_.keepDays = keepDays;
  settings_.limits = limits;
}

StoreProbe::~StoreProbe() = default;

bool StoreProbe::Open() {
  store_ = THistoryStore::Open(settings_, &failure_);
  if (store_) store_->onNote = [this](const QString& note) { notes_.append(note); };
  return store_ != nullptr;
}

int StoreProbe::NotesWith(const QString& part) const {
  int count = 0;
  for (const QString& note : notes_) count += note.contains(part) ? 1 : 0;
  return count;
}

void StoreProbe::Add(quint64 seq, qint64 utcMs, const QString& name, const QString& text,
                     THistoryKind kind, THistorySource source) {
  store_->Add({seq, utcMs, kind, source, name, text});
}

bool StoreProbe::WaitWritten(quint64 count) {
  return WaitUntil([&] { return store_->Counts().written >= count; }, 10s);
}

namespace {

template <typename Result, typename Ask>
Result Await(Ask ask) {
  std::optional<Result> result;
  ask([&](const Result& got) { result = got; });
  if (!WaitUntil([&] { return result.has_value(); }, 10s)) {
    Result failed;
    failed.failed = true;
    return failed;
  }
  return *result;
}

// A connection of the test's own, closed when it goes.
class OwnConnection {
 public:
  explicit OwnConnection(const QString& path) {
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("test-%1").arg(counter++);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    database.setDatabaseName(path);
    database.open();
  }
  ~OwnConnection() { QSqlDatabase::removeDatabase(name_); }
  QSqlDatabase Database() const { return QSqlDatabase::database(name_); }

 private:
  QString name_;
};

}  // namespace

THistoryLines StoreProbe::Before(quint64 beforeSeq, int limit) {
  return Await<THistoryLines>(
      [&](auto done) { store_->Before(beforeSeq, limit, nullptr, std::move(done)); });
}

THistoryLines StoreProbe::Range(quint64 afterSeq, quint64 untilSeq, int limit) {
  return Await<THistoryLines>(
      [&](auto done) { store_->Range(afterSeq, untilSeq, limit, nullptr, std::move(done)); });
}

THistoryHits StoreProbe::Search(const THistoryQuery& query) {
  return Await<THistoryHits>([&](auto done) { store_->Search(query, nullptr, std::move(done)); });
}

FileLock::FileLock(const QString& path) {
  static std::atomic<int> counter{0};
  name_ = QStringLiteral("lock-%1").arg(counter++);
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
  database.setDatabaseName(path);
  database.open();
}

FileLock::~FileLock() {
  Unlock();
  QSqlDatabase::removeDatabase(name_);
}

bool FileLock::Lock() {
  QSqlQuery query(QSqlDatabase::database(name_));
  locked_ = query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
  return locked_;
}

void FileLock::Unlock() {
  if (!locked_) return;
  QSqlQuery query(QSqlDatabase::database(name_));
  query.exec(QStringLiteral("ROLLBACK"));
  locked_ = false;
}

QList<THistoryLine> StoredLines(const QString& path) {
  QList<THistoryLine> lines;
  const OwnConnection connection(path);
  {
    QSqlQuery query(connection.Database());
    if (!query.exec(
            QStringLiteral("SELECT seq, utc, kind, source, name, text FROM lines ORDER BY seq"))) {
      return lines;
    }
    while (query.next()) {
      lines.append({query.value(0).toULongLong(), query.value(1).toLongLong(),
                    THistoryKind(query.value(2).toInt()), THistorySource(query.value(3).toInt()),
                    query.value(4).toString(), query.value(5).toString()});
    }
  }
  return lines;
}

bool RunSql(const QString& path, const QStringList& statements) {
  const OwnConnection connection(path);
  QSqlQuery query(connection.Database());
  for (const QString& statement : statements) {
    if (!query.exec(statement)) return false;
  }
  return true;
}

QList<quint64> Seqs(const QList<THistoryHit>& hits) {
  QList<quint64> seqs;
  for (const THistoryHit& hit : hits) seqs.append(hit.line.seq);
  return seqs;
}

QList<quint64> Seqs(const QList<THistoryLine>& lines) {
  QList<quint64> seqs;
  for (const THistoryLine& line : lines) seqs.append(line.seq);
  return seqs;
}
