/*
 * Moves lines from the shared pending queue into the SQLite file on a thread of its own, which
 * also deletes the lines past their age. Run() alternates between waiting, WriteWaiting() and
 * Retain() until the queue is closed, then makes a last effort in Flush(). A batch is taken from
 * the queue, committed together with its index rows and only then settled as written; a failure
 * gives it back to the queue. Failures meet in Failed(), which sets the time of the next try and
 * the failing state that Run() branches on.
 */
#include "HistoryWriter.h"

#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <thread>

#include "HistoryQueries.h"
#include "HistorySchema.h"
#include "SearchText.h"
#include "SqlConnection.h"

namespace {

// 64-bit, since the product with the kept days outgrows a 32-bit int from 25 days on: 25 *
// 86,400,000 = 2,160,000,000.
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

// Failures that may pass while the connection stays open: WriteWaiting() keeps it after these and
// disconnects after the others.
bool Waits(const TSqlFailure& failure) {
  return failure.code == SqliteCode::kFull || failure.code == SqliteCode::kBusy ||
         failure.code == SqliteCode::kLocked;
}

// WriteBatch() and DeleteChunk() must agree on this: a line may be taken out of the index only if
// its kind was put in.
bool Indexed(THistoryKind kind) {
  return kind == THistoryKind::Line || kind == THistoryKind::Action;
}

QString Seconds(std::chrono::milliseconds interval) {
  return QString::number(double(interval.count()) / 1000.0);
}

}  // namespace

THistoryWriter::THistoryWriter(const THistorySettings& settings, TPendingLines& pending,
                               std::function<void(const QString& note)> note)
    : settings_(settings), pending_(pending), note_(std::move(note)) {}

// The thread works on this object's members, so it has to end before they go.
THistoryWriter::~THistoryWriter() {
  Stop();
}

void THistoryWriter::Start() {
  thread_ = QThread::create([this] { Run(); });
  thread_->setObjectName(QStringLiteral("history writer"));
  thread_->start();
}

// The queue is closed before the wait, as that is what makes Run() leave its loop. A second call,
// or one without Start(), finds no thread and does nothing.
void THistoryWriter::Stop() {
  if (thread_ == nullptr) return;
  pending_.Close();
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
}

// Connecting and disconnecting both happen in here because a Qt SQL connection may be used only
// from the thread that made it.
void THistoryWriter::Run() {
  const THistoryLimits& limits = settings_.limits;
  // With no days to keep, the time lies at the end of the clock and Retain() never falls due;
  // otherwise the first pass is due at once.
  TClock::time_point nextRetention =
      settings_.keepDays > 0 ? TClock::now() : TClock::time_point::max();
  if (!Connect()) retryAt_ = TClock::now() + limits.retryInterval;
  while (!pending_.Closed()) {
    if (failing_) {
      // New lines do not cut this wait short: it lasts until the retry time or Close(), so a busy
      // room causes no stream of failing tries.
      pending_.Wait(retryAt_, false);
      if (pending_.Closed()) break;
      if (WriteWaiting() && TClock::now() >= nextRetention) nextRetention = Retain();
      continue;
    }
    pending_.Wait(nextRetention, true);
    if (pending_.Closed()) break;
    if (pending_.Size() > 0) {
      // The lines of one interval go in one transaction.
      pending_.Wait(TClock::now() + limits.batchInterval, false);
      // The lines stay in the queue and Flush() writes them.
      if (pending_.Closed()) break;
      WriteWaiting();
    }
    // WriteWaiting() may have failed just above; the retention then waits until a write has
    // worked.
    if (!failing_ && TClock::now() >= nextRetention) nextRetention = Retain();
  }
  Flush();
  Disconnect();
}

void THistoryWriter::Flush() {
  const TClock::time_point deadline = TClock::now() + settings_.limits.stopFlushLimit;
  // At least one try is made, whatever the limit. The last sleep is cut to the deadline and
  // followed by one more try: with a retry interval of 5 s and 2 s left, it sleeps 2 s, tries
  // again and gives up.
  while (pending_.Size() > 0 && !WriteWaiting() && TClock::now() < deadline) {
    std::this_thread::sleep_for(
        std::min<TClock::duration>(settings_.limits.retryInterval, deadline - TClock::now()));
  }
  if (const qsizetype left = pending_.Size(); left > 0) {
    note_(QStringLiteral("%1 lines could not be written to the history %2 before the end")
              .arg(left)
              .arg(settings_.path));
  }
}

// Does nothing when connected, so each write and retention pass can begin with it. A failure is
// reported here, and callers only have to return.
bool THistoryWriter::Connect() {
  if (connection_) return true;
  auto connection = std::make_unique<TSqlConnection>(settings_.path, settings_.limits.busyTimeout);
  if (const std::optional<TSqlFailure> failure = connection->Open()) {
    Failed(failure->text);
    return false;
  }
  // A file that is replaced or restored while the host runs is checked as at the start.
  if (const std::optional<QString> problem = HistorySchema::Prepare(*connection, false)) {
    Failed(QStringLiteral("the file ") + problem.value());
    return false;
  }
  // Committed transactions survive the process's end in WAL mode without a sync each.
  connection->Run(QStringLiteral("PRAGMA synchronous = NORMAL"));
  // 8 << 20 is 8,388,608 bytes (8 MiB): a WAL that grew beyond this is cut back to it when it is
  // reset, instead of keeping its largest size on disk.
  connection->Run(QStringLiteral("PRAGMA journal_size_limit = %1").arg(8 << 20));
  insertLine_ = connection->Query();
  // An empty QString may be bound as NULL: the texts are made '' here.
  insertLine_->prepare(
      QStringLiteral("INSERT OR IGNORE INTO lines(seq, utc, kind, source, name, text) "
                     "VALUES (?, ?, ?, ?, coalesce(?, ''), coalesce(?, ''))"));
  insertWords_ = connection->Query();
  insertWords_->prepare(
      QStringLiteral("INSERT INTO line_words(rowid, words, who) VALUES (?, ?, ?)"));
  // Set last, so that an early return above leaves connection_ null and the next call starts anew.
  connection_ = std::move(connection);
  return true;
}

// The statements belong to the connection and have to go before it.
void THistoryWriter::Disconnect() {
  insertLine_.reset();
  insertWords_.reset();
  connection_.reset();
}

// Goes on until Take() finds nothing, so lines added meanwhile are written too. Each batch is
// settled with Written() or Failed() before the next is taken. Batches committed before a failure
// stay written.
bool THistoryWriter::WriteWaiting() {
  if (!Connect()) return false;
  const qsizetype waited = pending_.Size();
  for (;;) {
    const QList<THistoryLine> lines = pending_.Take(settings_.limits.linesPerTransaction);
    if (lines.isEmpty()) break;
    TSqlFailure failure;
    if (!WriteBatch(lines, &failure)) {
      pending_.Failed();
      Failed(Why(failure));
      // A full disk or a lock is waited out on the same connection (closing the last one
      // would checkpoint and free the WAL, and the disk would fill again at once); a file
      // that became read-only, or that was replaced, needs a connection made anew.
      if (!Waits(failure)) Disconnect();
      return false;
    }
    pending_.Written();
  }
  // Reached with nothing waiting too: a connection that could be made again is then enough to end
  // the failing state.
  if (failing_) {
    failing_ = false;
    note_(QStringLiteral("the history %1 is written again (%2 lines had waited)")
              .arg(settings_.path)
              .arg(std::max(waited, waitedAtFailure_)));
  }
  ReportDrops(true);
  return true;
}

bool THistoryWriter::WriteBatch(const QList<THistoryLine>& lines, TSqlFailure* failure) {
  // IMMEDIATE takes the write lock at the start, so another writer's lock shows here, before any
  // line has been inserted.
  if (std::optional<TSqlFailure> begun = connection_->Run(QStringLiteral("BEGIN IMMEDIATE"))) {
    *failure = *begun;
    return false;
  }
  quint64 stored = 0, refused = 0;
  auto fail = [&](const QSqlQuery& query) {
    *failure = TSqlFailure::Of(query.lastError());
    // The connection may be kept after a failure, and the next BEGIN would be refused inside a
    // transaction still open.
    connection_->Run(QStringLiteral("ROLLBACK"));
    return false;
  };
  for (const THistoryLine& line : lines) {
    QSqlQuery& insert = *insertLine_;
    insert.bindValue(0, qint64(line.seq));
    insert.bindValue(1, line.utcMs);
    insert.bindValue(2, int(line.kind));
    insert.bindValue(3, int(line.source));
    insert.bindValue(4, line.name);
    insert.bindValue(5, line.text);
    if (!insert.exec()) return fail(insert);
    // OR IGNORE makes a seq that is already stored succeed without changing a row. Its words are
    // skipped as well, or the index row of the stored line would get the words of another.
    if (insert.numRowsAffected() != 1) {
      ++refused;
      continue;
    }
    ++stored;
    if (!Indexed(line.kind)) continue;
    QSqlQuery& words = *insertWords_;
    words.bindValue(0, qint64(line.seq));
    words.bindValue(1, SearchText::IndexedWords(line.text));
    words.bindValue(2, SearchText::NameWord(line.name));
    if (!words.exec()) return fail(words);
  }
  if (std::optional<TSqlFailure> committed = connection_->Run(QStringLiteral("COMMIT"))) {
    *failure = *committed;
    // A COMMIT that fails, on a lock for instance, can leave the transaction open.
    connection_->Run(QStringLiteral("ROLLBACK"));
    return false;
  }
  // Counted only after the commit, so that a batch rolled back and written again counts once.
  written_ += stored;
  refused_ += refused;
  if (refused > 0 && !refusalTold_) {
    refusalTold_ = true;
    note_(QStringLiteral("the history %1 already holds lines of the room's numbers: is another "
                         "kelvane-host writing it? Such lines are not stored")
              .arg(settings_.path));
  }
  return true;
}

// Deletes by seq, not by time: times never go back as the seq goes on, so one seq divides old
// lines from kept ones. Failures return the retry time, a finished pass the next retention time.
// Close() ends the pass between chunks, and what is left stays for a later one.
THistoryWriter::TClock::time_point THistoryWriter::Retain() {
  const TClock::time_point retry = TClock::now() + settings_.limits.retryInterval;
  if (!Connect()) return retry;
  const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - settings_.keepDays * kDayMs;
  quint64 firstKept = 0;
  if (!HistoryQueries::FirstSeqFrom(*connection_, cutoff, &firstKept)) {
    Failed(QStringLiteral("its lines cannot be read"));
    Disconnect();
    return retry;
  }
  int deleted = 0;
  TSqlFailure failure;
  while (!pending_.Closed()) {
    const int before = deleted;
    if (!DeleteChunk(firstKept, &deleted, &failure)) {
      Failed(Why(failure));
      Disconnect();
      return retry;
    }
    // A chunk that found no old line ends the pass.
    if (deleted == before) break;
    // The room's lines do not wait for the rest of the deletion.
    if (pending_.Size() > 0 && !WriteWaiting()) return retry;
  }
  if (deleted > 0) {
    note_(QStringLiteral("the history %1: %2 lines older than %3 deleted")
              .arg(settings_.path)
              .arg(deleted)
              .arg(settings_.keepDays == 1 ? QStringLiteral("a day")
                                           : QStringLiteral("%1 days").arg(settings_.keepDays)));
  }
  return TClock::now() + settings_.limits.retentionInterval;
}

// The oldest `retentionChunk` lines before firstKept: what their index rows need.
bool THistoryWriter::OldLines(quint64 firstKept, std::vector<TOldLine>* old, TSqlFailure* failure) {
  // The chunk is read into memory whole, so this SELECT is over before DeleteChunk() begins its
  // transaction.
  QSqlQuery query = connection_->Query();
  query.prepare(
      QStringLiteral("SELECT seq, kind, name, text FROM lines WHERE seq < ? ORDER BY seq LIMIT ?"));
  query.addBindValue(qint64(firstKept));
  query.addBindValue(settings_.limits.retentionChunk);
  if (!query.exec()) {
    *failure = TSqlFailure::Of(query.lastError());
    return false;
  }
  while (query.next()) {
    old->push_back({query.value(0).toLongLong(), THistoryKind(query.value(1).toInt()),
                    query.value(2).toString(), query.value(3).toString()});
  }
  return true;
}

// Removes one chunk from the index and the table in one transaction, so neither keeps a line the
// other has lost. With a chunk of 500 and 1,200 old lines, calls delete 500, 500 and 200; the next
// finds none and succeeds with `deleted` unchanged.
bool THistoryWriter::DeleteChunk(quint64 firstKept, int* deleted, TSqlFailure* failure) {
  std::vector<TOldLine> old;
  if (!OldLines(firstKept, &old, failure)) return false;
  if (old.empty()) return true;
  if (std::optional<TSqlFailure> begun = connection_->Run(QStringLiteral("BEGIN IMMEDIATE"))) {
    *failure = *begun;
    return false;
  }
  // A contentless index forgets a row when given the words it was given for it.
  QSqlQuery forget = connection_->Query();
  forget.prepare(
      QStringLiteral("INSERT INTO line_words(line_words, rowid, words, who) "
                     "VALUES ('delete', ?, ?, ?)"));
  QSqlQuery remove = connection_->Query();
  remove.prepare(QStringLiteral("DELETE FROM lines WHERE seq <= ?"));
  // The chunk is in seq order, so its last line bounds the delete.
  remove.addBindValue(old.back().seq);
  bool done = true;
  for (const TOldLine& line : old) {
    if (!Indexed(line.kind)) continue;
    forget.bindValue(0, line.seq);
    // These have to come out exactly as WriteBatch() computed them; a change in SearchText would
    // leave stale entries in the index for lines stored earlier.
    forget.bindValue(1, SearchText::IndexedWords(line.text));
    forget.bindValue(2, SearchText::NameWord(line.name));
    if (!(done = forget.exec())) break;
  }
  if (done) done = remove.exec();
  // The statement that failed holds the error: if `forget` has none, it was `remove`.
  const QSqlError error =
      done ? QSqlError() : (forget.lastError().isValid() ? forget.lastError() : remove.lastError());
  std::optional<TSqlFailure> committed;
  if (done) committed = connection_->Run(QStringLiteral("COMMIT"));
  if (!done || committed) {
    *failure = committed ? *committed : TSqlFailure::Of(error);
    connection_->Run(QStringLiteral("ROLLBACK"));
    return false;
  }
  *deleted += int(old.size());
  return true;
}

// Each failure moves the retry time on, but only the first is told, until WriteWaiting() clears
// failing_. Drops are looked at before that return, so those that begin during a long failure are
// told too.
void THistoryWriter::Failed(const QString& reason) {
  retryAt_ = TClock::now() + settings_.limits.retryInterval;
  ReportDrops(false);
  if (failing_) return;
  failing_ = true;
  waitedAtFailure_ = pending_.Size();
  note_(QStringLiteral("cannot write the history %1: %2; the room goes on, and the history is "
                       "tried again every %3 s")
            .arg(settings_.path, reason, Seconds(settings_.limits.retryInterval)));
}

// Compares the queue's running total with what was told. If 40 lines are dropped during a failure
// and 100 by its end, the beginning is told once, then the 100; a total of 130 later tells 30.
void THistoryWriter::ReportDrops(bool written) {
  const quint64 dropped = pending_.Dropped();
  if (dropped == droppedTold_) return;
  if (!written) {
    if (!dropsBegan_) {
      dropsBegan_ = true;
      note_(QStringLiteral("the history %1 cannot keep up: the oldest waiting lines are dropped "
                           "(at most %2 lines and %3 MiB wait)")
                .arg(settings_.path)
                .arg(settings_.limits.waitingLines)
                .arg(settings_.limits.waitingBytes >> 20));
    }
    return;
  }
  note_(QStringLiteral("%1 lines were dropped before the history %2 could store them")
            .arg(dropped - droppedTold_)
            .arg(settings_.path));
  droppedTold_ = dropped;
  dropsBegan_ = false;
}

// An I/O error says little; a file that cannot be written says why.
QString THistoryWriter::Why(const TSqlFailure& failure) const {
  if (failure.code != SqliteCode::kIoError) return failure.text;
  for (const QString& path : {settings_.path, settings_.path + QStringLiteral("-wal")}) {
    const QByteArray name = QFile::encodeName(path);
    // A missing file, such as a WAL not yet made, is passed over by the first check; errno then
    // comes from the second.
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
      return QStringLiteral("%1 (%2 cannot be written: %3)")
          .arg(failure.text, path, QString::fromLocal8Bit(std::strerror(errno)));
    }
  }
  return failure.text;
}
