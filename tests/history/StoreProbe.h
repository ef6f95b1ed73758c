#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

#include "HistoryLine.h"
#include "HistorySettings.h"
#include "HistoryStore.h"

// A history store of a test's own in a folder of its own, its reads waited for, its notes
// kept; and the file read with SQL of the test's own, beside the store.

inline void PrintTo(const THistoryLine& line, std::ostream* out) {
  *out << "{" << line.seq << ", " << line.utcMs << ", kind " << int(line.kind) << ", source "
       << int(line.source) << ", " << line.name.toStdString() << ", " << line.text.toStdString()
       << "}";
}

inline void PrintTo(const THistorySpan& span, std::ostream* out) {
  *out << "(" << span.start << ", " << span.length << ")";
}

// Limits for tests: short intervals.
THistoryLimits QuickLimits();

class StoreProbe {
 public:
  explicit StoreProbe(const QString& path, int keepDays = 0, THistoryLimits limits = QuickLimits());
  ~StoreProbe();

  // Opened (failure() says why not).
  bool Open();
  THistoryStore* operator->() { return store_.get(); }
  THistoryStore& Store() { return *store_; }
  void Stop() { store_.reset(); }
  const QString& Failure() const { return failure_; }
  // The notes told so far, in order.
  const QStringList& Notes() const { return notes_; }
  // How many notes hold `part`.
  int NotesWith(const QString& part) const;

  // Adds a line of the room: seq, time, kind, name and text; the source a member's.
  void Add(quint64 seq, qint64 utcMs, const QString& name, const QString& text,
           THistoryKind kind = THistoryKind::Line, THistorySource source = THistorySource::Member);
  // Waits until `count` lines have been written since opening.
  bool WaitWritten(quint64 count);

  // The reads, waited for (at most 10 s).
  THistoryLines Before(quint64 beforeSeq, int limit);
  THistoryLines Range(quint64 afterSeq, quint64 untilSeq, int limit);
  THistoryHits Search(const THistoryQuery& query);

 private:
  THistorySettings settings_;
  QString failure_;
  QStringList notes_;
  std::unique_ptr<THistoryStore> store_;
};

// Holds the file's write lock (BEGIN EXCLUSIVE on a connection of the test's own) from
// Lock() until Unlock() or its end, as another program with a long transaction would.
class FileLock {
 public:
  explicit FileLock(const QString& path);
  ~FileLock();
  bool Lock();
  void Unlock();

 private:
  QString name_;
  bool locked_ = false;
};

// The file's lines, oldest first, read with a connection of the test's own.
QList<THistoryLine> StoredLines(const QString& path);
// Runs each statement on the file with a connection of the test's own; false on the
// first failure.
bool RunSql(const QString& path, const QStringList& statements);
// The seqs of hits or of lines, in their order.
QList<quint64> Seqs(const QList<THistoryHit>& hits);
QList<quint64> Seqs(const QList<THistoryLine>& lines);
