/*
 * Keeps the room's lines in an SQLite file without making the room wait for the disk. Add puts a
 * line into pending_, which writer_ works from; reads run on reader_'s thread, and their answers
 * come back as queued calls on the thread that opened the store. Before and Range join what is
 * still waiting with what the file gives, so a line can be read before it is written. Open checks
 * the file before either thread starts, and after Stop no line is taken and no answer delivered.
 */
#include "HistoryStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <map>

#include "HistoryQueries.h"
#include "HistorySchema.h"
#include "SqlConnection.h"

namespace {

// A new file is read and written by the service's own user only, as the log is: it holds
// the conversation. SQLite gives its -wal and -shm files the same mode.
void MakeMissing(const QString& path) {
  // O_EXCL leaves an existing file and its mode alone. A failure is not told here: the connection
  // opened next gives the reason.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::unique_ptr<THistoryStore> THistoryStore::Open(const THistorySettings& settings,
                                                   QString* failure) {
  MakeMissing(settings.path);
  quint64 seq = 0;
  qint64 utcMs = 0;
  {
    // This connection is closed at the end of the block, before the threads open their own.
    TSqlConnection connection(settings.path, settings.limits.busyTimeout);
    std::optional<QString> problem;
    if (const std::optional<TSqlFailure> unopened = connection.Open()) {
      const QDir folder = QFileInfo(settings.path).absoluteDir();
      problem =
          QStringLiteral("cannot be opened: ") +
          (folder.exists() ? unopened->text
                           : QStringLiteral("its folder %1 does not exist").arg(folder.path()));
    }
    if (!problem) problem = HistorySchema::Prepare(connection, true);
    if (!problem && !HistoryQueries::LastLine(connection, &seq, &utcMs)) {
      problem = QStringLiteral("cannot be read");
    }
    if (problem) {
      *failure = QStringLiteral("the history %1 %2").arg(settings.path, *problem);
      return nullptr;
    }
  }
  std::unique_ptr<THistoryStore> store(new THistoryStore(settings, seq, utcMs));
  store->writer_.Start();
  store->reader_.Start();
  return store;
}

THistoryStore::THistoryStore(const THistorySettings& settings, quint64 largestSeq, qint64 lastUtcMs)
    : settings_(settings),
      largestSeq_(largestSeq),
      lastUtcMs_(lastUtcMs),
      deliverer_(std::make_unique<QObject>()),
      pending_(settings.limits.waitingLines, settings.limits.waitingBytes),
      writer_(settings_, pending_, [this](const QString& note) { Note(note); }),
      reader_(settings_) {}

THistoryStore::~THistoryStore() {
  Stop();
}

void THistoryStore::Add(THistoryLine line) {
  if (stopped_) return;
  // The text as the file gives it back (a lone surrogate becomes U+FFFD), so that the index
  // words made of it now are the ones made when it is deleted.
  line.name = QString::fromUtf8(line.name.toUtf8());
  line.text = QString::fromUtf8(line.text.toUtf8());
  // A clock set back must not break the order that FirstSeqFrom's halving relies on: after a line
  // at 5000, one at 4900 is stored as 5000. lastUtcMs_ starts from the file's last line, so this
  // holds across restarts too.
  line.utcMs = std::max(line.utcMs, lastUtcMs_);
  lastUtcMs_ = line.utcMs;
  pending_.Add(std::move(line));
}

// Wraps done so that the reading thread can call it: the result is queued to deliverer_, and done
// runs later on that object's thread. A null receiver means no guard, while one destroyed by then
// means the answer is dropped; `guarded` tells the two apart.
template <typename Result>
std::function<void(Result)> THistoryStore::Delivery(QObject* receiver,
                                                    std::function<void(const Result&)> done) {
  const QPointer<QObject> guard(receiver);
  const bool guarded = receiver != nullptr;
  QObject* to = deliverer_.get();
  return [this, to, guard, guarded, done = std::move(done)](Result result) {
    QMetaObject::invokeMethod(
        to,
        [this, guard, guarded, done, result = std::move(result)] {
          if (stopped_ || (guarded && guard.isNull())) return;
          done(result);
        },
        Qt::QueuedConnection);
  };
}

// Joins by seq, a line found in both places counting once. For the newest 3, stored 5, 6, 7 and
// waiting 7, 8 give 5 to 8; 5 is cut from the front and `more` is set. A failed read stays failed
// even when lines are waiting.
THistoryLines THistoryStore::WithWaiting(THistoryLines stored, const QList<THistoryLine>& waiting,
                                         int limit, bool newest) const {
  if (stored.failed || waiting.isEmpty()) return stored;
  std::map<quint64, THistoryLine> bySeq;
  for (THistoryLine& line : stored.lines) bySeq.emplace(line.seq, std::move(line));
  for (const THistoryLine& line : waiting) bySeq.emplace(line.seq, line);
  THistoryLines result;
  result.more = stored.more || qsizetype(bySeq.size()) > limit;
  for (auto& entry : bySeq) result.lines.append(std::move(entry.second));
  if (result.lines.size() > limit) {
    if (newest) {
      result.lines.remove(0, result.lines.size() - limit);
    } else {
      result.lines.resize(limit);
    }
  }
  return result;
}

void THistoryStore::Before(quint64 beforeSeq, int limit, QObject* receiver, TLinesDone done) {
  const auto deliver = Delivery<THistoryLines>(receiver, std::move(done));
  const int count = std::clamp(limit, 1, settings_.limits.mostLines);
  const bool asked = reader_.Ask([this, beforeSeq, count, deliver](TSqlConnection* connection) {
    // What waits is looked at first: a line written meanwhile is then in the file's answer.
    const QList<THistoryLine> waiting = pending_.Between(0, beforeSeq, count, true);
    THistoryLines lines{{}, false, true};
    if (connection) lines = HistoryQueries::Before(*connection, beforeSeq, count);
    // Taken before lines is moved away; false makes the reader open a new connection for its next
    // read.
    const bool read = !lines.failed;
    deliver(WithWaiting(std::move(lines), waiting, count, true));
    return read;
  });
  // A refused read is answered through the queue as well, so done does not run inside this call.
  if (!asked) deliver(THistoryLines{{}, false, true});
}

void THistoryStore::Range(quint64 afterSeq, quint64 untilSeq, int limit, QObject* receiver,
                          TLinesDone done) {
  const auto deliver = Delivery<THistoryLines>(receiver, std::move(done));
  const int count = std::clamp(limit, 1, settings_.limits.mostLines);
  const bool asked =
      reader_.Ask([this, afterSeq, untilSeq, count, deliver](TSqlConnection* connection) {
        const QList<THistoryLine> waiting = pending_.Between(afterSeq, untilSeq, count, false);
        THistoryLines lines{{}, false, true};
        if (connection) lines = HistoryQueries::Range(*connection, afterSeq, untilSeq, count);
        const bool read = !lines.failed;
        deliver(WithWaiting(std::move(lines), waiting, count, false));
        return read;
      });
  if (!asked) deliver(THistoryLines{{}, false, true});
}

void THistoryStore::Search(const THistoryQuery& query, QObject* receiver, THitsDone done) {
  const auto deliver = Delivery<THistoryHits>(receiver, std::move(done));
  // Looks in the file alone: lines still in pending_ are not among the hits.
  const bool asked = reader_.Ask([this, query, deliver](TSqlConnection* connection) {
    THistoryHits hits{{}, false, true};
    if (connection) hits = HistoryQueries::Search(*connection, query, settings_.limits);
    const bool read = !hits.failed;
    deliver(std::move(hits));
    return read;
  });
  if (!asked) deliver(THistoryHits{{}, false, true});
}

void THistoryStore::Stop() {
  if (stopped_) return;
  // Set first, so that Add takes nothing more and answers still queued are dropped. Notes from the
  // writer's last work are told directly at the end, without waiting for their queued call.
  stopped_ = true;
  reader_.Stop();
  writer_.Stop();
  TellNotes();
}

THistoryStore::TCounts THistoryStore::Counts() const {
  return {writer_.Written(), pending_.Dropped(), pending_.Size()};
}

void THistoryStore::Note(const QString& note) {
  {
    const std::lock_guard lock(notesMutex_);
    notes_.append(note);
  }
  QMetaObject::invokeMethod(
      deliverer_.get(), [this] { TellNotes(); }, Qt::QueuedConnection);
}

void THistoryStore::TellNotes() {
  QStringList notes;
  {
    const std::lock_guard lock(notesMutex_);
    // Swapped out so that onNote runs without the lock and may itself lead to another Note.
    notes.swap(notes_);
  }
  if (!onNote) return;
  for (const QString& note : notes) onNote(note);
}
