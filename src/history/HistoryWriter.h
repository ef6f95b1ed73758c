#pragma once

#include <QSqlQuery>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HistoryLine.h"
#include "HistorySettings.h"
#include "PendingLines.h"

class QThread;
class TSqlConnection;
struct TSqlFailure;

// The writing thread of the history: what waits in the pending lines is written in one
// transaction per batch interval (the line and its words in the search index together);
// lines older than the kept days are deleted once a retention interval, a chunk per
// transaction, with the waiting lines written between the chunks.
//
// A write that fails (a full disk, a read-only file, a locked database, ...) is told once,
// with SQLite's reason; its lines wait again and the write is tried again after the retry
// interval on a connection made anew, until it works, which is told once too. Drops of the
// pending lines are told when they begin and counted when the store writes again.
class THistoryWriter {
 public:
  // note: tells one line for standard error; called on the writing thread.
  THistoryWriter(const THistorySettings& settings, TPendingLines& pending,
                 std::function<void(const QString& note)> note);
  // Stops, if it has not.
  ~THistoryWriter();
  THistoryWriter(const THistoryWriter&) = delete;
  THistoryWriter& operator=(const THistoryWriter&) = delete;

  void Start();
  // Closes the pending lines, writes what still waits (trying for at most the stop flush
  // limit), tells how many lines could not be written, and ends the thread.
  void Stop();

  // Lines written since the start.
  quint64 Written() const { return written_.load(); }

 private:
  using TClock = TPendingLines::TClock;

  void Run();
  void Flush();
  bool Connect();
  void Disconnect();
  // Every waiting line, a transaction per `linesPerTransaction`; false after a failure.
  bool WriteWaiting();
  bool WriteBatch(const QList<THistoryLine>& lines, TSqlFailure* failure);
  // One pass of the retention; the time of the next.
  TClock::time_point Retain();
  struct TOldLine {
    qint64 seq;
    THistoryKind kind;
    QString name, text;
  };
  bool OldLines(quint64 firstKept, std::vector<TOldLine>* old, TSqlFailure* failure);
  bool DeleteChunk(quint64 firstKept, int* deleted, TSqlFailure* failure);

  void Failed(const QString& reason);
  void ReportDrops(bool written);
  QString Why(const TSqlFailure& failure) const;

  THistorySettings settings_;
  TPendingLines& pending_;
  std::function<void(const QString&)> note_;
  std::unique_ptr<TSqlConnection> connection_;
  std::optional<QSqlQuery> insertLine_;
  std::optional<QSqlQuery> insertWords_;
  QThread* thread_ = nullptr;
  std::atomic<quint64> written_{0};
  // Only the writing thread's from here on.
  bool failing_ = false;
  TClock::time_point retryAt_;
  qsizetype waitedAtFailure_ = 0;
  quint64 droppedTold_ = 0;
  bool dropsBegan_ = false;
  quint64 refused_ = 0;  // lines whose seq was already stored
  bool refusalTold_ = false;
};
