#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "HistoryLine.h"
#include "HistoryReader.h"
#include "HistorySettings.h"
#include "HistoryWriter.h"
#include "PendingLines.h"

// The room's history: its lines in an SQLite file (through Qt SQL's QSQLITE driver, in WAL
// mode, with an FTS5 index for the search), written and read off the thread that owns the
// store, so that the room never waits for the disk.
//
// Threads. The store belongs to the thread that opens it (the room's, the GUI thread): every
// member is called from there, and every callback and note runs there, from its event loop,
// never inside the call that asked for it. Lines are written by a thread of the store's own
// (HistoryWriter.h), reads run on another one with a connection of its own.
//
// What a read sees. A read returns every line handed to Add() before it was asked, whether
// already written or still waiting to be (the last batch interval's, or all that waited
// while the file could not be written), and no line twice. A search looks only at what is
// written: lines are searchable within a batch interval once the file can be written.
//
// After the process is killed (SIGKILL, a crash), the lines that had not been committed are
// lost: at most a batch interval's (200 ms by default) and the transaction under way. Their
// sequence numbers may then be given again by the next run of the room, which starts after
// the largest stored one (LargestSeq()).
class THistoryStore {
 public:
  // Opens the file at settings.path, making it when it is missing and bringing an older
  // version up to this one, and checks every page of it (PRAGMA quick_check). Null, with one
  // line in `failure` ("the history FILE is not an SQLite database", "... has version 3,
  // newer than ...", "... is damaged: ...", "... cannot be written: ..."), when the file
  // cannot be used. Runs on the calling thread, which then owns the store.
  static std::unique_ptr<THistoryStore> Open(const THistorySettings& settings, QString* failure);
  // Stops, if it has not.
  ~THistoryStore();
  THistoryStore(const THistoryStore&) = delete;
  THistoryStore& operator=(const THistoryStore&) = delete;

  const QString& Path() const { return settings_.path; }
  // The largest seq in the file when it was opened (0 for none): the room numbers its
  // events from one more.
  quint64 LargestSeq() const { return largestSeq_; }

  // Hands a line over to be written; returns at once, whatever the disk does. Its time is
  // raised to the previous line's if it is earlier (a clock set back), so that the times
  // never go back as the seq goes on. Lines are handed over in the order of their seq. Once
  // `waitingLines` lines or `waitingBytes` wait, the oldest of them is dropped, and the drops
  // are counted in a note. Ignored after Stop().
  void Add(THistoryLine line);

  // Every read below delivers its result once to `done`, on the store's thread, unless
  // `receiver` (which may be null) has been destroyed by then or the store stopped. Limits
  // are brought into 1 to mostLines (mostHits for a search). A read that finds too many
  // waiting (`waitingReads`) is delivered at once as failed.
  using TLinesDone = std::function<void(const THistoryLines& lines)>;
  using THitsDone = std::function<void(const THistoryHits& hits)>;

  // The newest `limit` lines with seq < beforeSeq, oldest first; `more` when older ones
  // exist. On joining: beforeSeq = the room's next seq; for older ones, the oldest shown.
  void Before(quint64 beforeSeq, int limit, QObject* receiver, TLinesDone done);
  // The oldest `limit` lines with afterSeq < seq < untilSeq, oldest first; `more` when
  // newer ones in that range remain (ask again from the last one): a page's gap.
  void Range(quint64 afterSeq, quint64 untilSeq, int limit, QObject* receiver, TLinesDone done);
  // The lines and actions that match (see THistoryQuery), newest first, with the spans of
  // the words in their texts; `more` when older ones match (ask again with beforeSeq =
  // the last hit's seq).
  void Search(const THistoryQuery& query, QObject* receiver, THitsDone done);

  // Ends the reads (no callback runs after this) and writes what still waits, trying for at
  // most the stop flush limit; notes are told before it returns. Later calls do nothing.
  void Stop();

  // One line for standard error each: a write that failed (once until it works again),
  // that it works again, drops, the retention's deletions, what could not be written by the
  // end. Without it notes are dropped.
  std::function<void(const QString& note)> onNote;

  struct TCounts {
    quint64 written = 0;  // lines written since opening
    quint64 dropped = 0;  // lines dropped from the waiting ones
    qsizetype waiting = 0;
  };
  TCounts Counts() const;

 private:
  THistoryStore(const THistorySettings& settings, quint64 largestSeq, qint64 lastUtcMs);

  template <typename Result>
  std::function<void(Result)> Delivery(QObject* receiver, std::function<void(const Result&)> done);
  THistoryLines WithWaiting(THistoryLines stored, const QList<THistoryLine>& waiting, int limit,
                            bool newest) const;
  void Note(const QString& note);  // any thread
  void TellNotes();

  THistorySettings settings_;
  quint64 largestSeq_;
  qint64 lastUtcMs_;
  bool stopped_ = false;
  std::unique_ptr<QObject> deliverer_;  // of the store's thread: results are posted to it
  std::mutex notesMutex_;
  QStringList notes_;
  TPendingLines pending_;
  THistoryWriter writer_;
  THistoryReader reader_;
};
