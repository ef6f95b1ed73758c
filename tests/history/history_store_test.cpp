// The history store on a file of a test's own: what it keeps across a restart, reads that
// hold the lines still waiting to be written, a locked file (told once, the lines kept and
// written once it is free), the bound of what waits (the oldest dropped and counted), the
// retention of a number of days, and callbacks that never outlive their receiver.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <chrono>

#include "StoreProbe.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

constexpr qint64 kBase = 1700000000000;
constexpr qint64 kDay = 24 * 3600 * 1000;

class HistoryStore : public ::testing::Test {
 protected:
  QString Path() const { return folder_.filePath("history.sqlite"); }
  QTemporaryDir folder_;
};

// Every field of every kind of line comes back as it was handed over, after the store has
// been stopped (which writes what waits) and opened again; the room's numbering goes on
// from the largest seq.
TEST_F(HistoryStore, KeepsItsLinesAcrossARestart) {
  const QList<THistoryLine> said = {
      {7, kBase, THistoryKind::Arrival, THistorySource::Member, "アリス", ""},
      {8, kBase + 5, THistoryKind::Line, THistorySource::Member, "アリス", "こんにちは"},
      {9, kBase + 9, THistoryKind::Action, THistorySource::Irc, "carol", "waves"},
      {10, kBase + 9, THistoryKind::Arrival, THistorySource::Browser, "dan", ""},
      {11, kBase + 12, THistoryKind::Line, THistorySource::Browser, "dan", "<i>hi</i> \"x\""},
      {12, kBase + 20, THistoryKind::Departure, THistorySource::Irc, "carol", ""},
  };
  THistoryLimits limits = QuickLimits();
  limits.batchInterval = 1h;  // nothing is written before the store stops
  {
    StoreProbe probe(Path(), 0, limits);
    ASSERT_TRUE(probe.Open()) << probe.Failure().toStdString();
    EXPECT_EQ(probe->LargestSeq(), 0u);
    for (const THistoryLine& line : said) probe->Add(line);
    EXPECT_EQ(probe->Counts().written, 0u);
  }
  EXPECT_EQ(StoredLines(Path()), said);

  StoreProbe again(Path());
  ASSERT_TRUE(again.Open()) << again.Failure().toStdString();
  EXPECT_EQ(again->LargestSeq(), 12u);
  const THistoryLines lines = again.Before(13, 100);
  EXPECT_FALSE(lines.failed);
  EXPECT_FALSE(lines.more);
  EXPECT_EQ(lines.lines, said);
  EXPECT_TRUE(again.Notes().isEmpty()) << again.Notes().join('\n').toStdString();
}

// A clock set back never makes a line older than the one before it.
TEST_F(HistoryStore, TimesNeverGoBack) {
  StoreProbe probe(Path());
  ASSERT_TRUE(probe.Open());
  probe.Add(1, kBase + 1000, "a", "first");
  probe.Add(2, kBase, "a", "after the clock went back");
  probe.Add(3, kBase + 2000, "a", "later");
  ASSERT_TRUE(probe.WaitWritten(3));
  QList<qint64> times;
  for (const THistoryLine& line : StoredLines(Path())) times.append(line.utcMs);
  EXPECT_EQ(times, (QList<qint64>{kBase + 1000, kBase + 1000, kBase + 2000}));
}

// While another program holds the file's write lock, lines wait; the failure is told once
// however often the write is tried; reads hold the waiting lines beside the written ones,
// each once; once the lock is gone every line is written, and that is told.
TEST_F(HistoryStore, ALockedFileIsToldOnceAndEveryLineWaitsForIt) {
  StoreProbe probe(Path());
  ASSERT_TRUE(probe.Open());
  for (quint64 seq = 1; seq <= 3; ++seq) probe.Add(seq, kBase + qint64(seq), "a", "written");
  ASSERT_TRUE(probe.WaitWritten(3));

  FileLock lock(Path());
  ASSERT_TRUE(lock.Lock());
  for (quint64 seq = 4; seq <= 6; ++seq) probe.Add(seq, kBase + qint64(seq), "b", "waiting");
  ASSERT_TRUE(WaitUntil([&] { return probe.NotesWith("database is locked") > 0; }, 5s));
  SpinFor(500ms);  // five tries more
  EXPECT_EQ(probe.NotesWith("cannot write the history"), 1)
      << probe.Notes().join('\n').toStdString();
  EXPECT_EQ(probe.Notes().front(),
            QStringLiteral("cannot write the history %1: database is locked; the room goes on, "
                           "and the history is tried again every 0.1 s")
                .arg(Path()));

  auto check = [&] {
    const THistoryLines newest = probe.Before(7, 4);
    EXPECT_EQ(Seqs(newest.lines), (QList<quint64>{3, 4, 5, 6}));
    EXPECT_TRUE(newest.more);
    EXPECT_EQ(Seqs(probe.Before(4, 10).lines), (QList<quint64>{1, 2, 3}));
    const THistoryLines gap = probe.Range(2, 6, 2);
    EXPECT_EQ(Seqs(gap.lines), (QList<quint64>{3, 4}));
    EXPECT_TRUE(gap.more);
    EXPECT_EQ(Seqs(probe.Range(4, 100, 10).lines), (QList<quint64>{5, 6}));
  };
  check();
  EXPECT_EQ(probe->Counts().waiting, 3);

  lock.Unlock();
  ASSERT_TRUE(probe.WaitWritten(6));
  ASSERT_TRUE(WaitUntil([&] { return probe.NotesWith("is written again") == 1; }, 5s));
  EXPECT_EQ(probe.Notes().back(),
            QStringLiteral("the history %1 is written again (3 lines had waited)").arg(Path()));
  check();
  EXPECT_EQ(Seqs(StoredLines(Path())), (QList<quint64>{1, 2, 3, 4, 5, 6}));
}

// Past the bound of what waits the oldest waiting lines are dropped: told when it begins,
// counted once the file is written again; the newest lines are the ones kept.
TEST_F(HistoryStore, DropsTheOldestWaitingLinesPastTheBoundAndCountsThem) {
  THistoryLimits limits = QuickLimits();
  limits.waitingLines = 10;
  StoreProbe probe(Path(), 0, limits);
  ASSERT_TRUE(probe.Open());
  FileLock lock(Path());
  ASSERT_TRUE(lock.Lock());
  for (quint64 seq = 1; seq <= 25; ++seq) probe.Add(seq, kBase, "a", QString::number(seq));
  EXPECT_EQ(probe->Counts().dropped, 15u);
  EXPECT_EQ(probe->Counts().waiting, 10);
  ASSERT_TRUE(WaitUntil([&] { return probe.NotesWith("cannot keep up") == 1; }, 5s))
      << probe.Notes().join('\n').toStdString();

  lock.Unlock();
  ASSERT_TRUE(probe.WaitWritten(10));
  ASSERT_TRUE(WaitUntil([&] { return probe.NotesWith("were dropped") == 1; }, 5s));
  EXPECT_EQ(
      probe.Notes().back(),
      QStringLiteral("15 lines were dropped before the history %1 could store them").arg(Path()));
  EXPECT_EQ(Seqs(StoredLines(Path())), (QList<quint64>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
}

// Lines older than the kept days go at the start and then once an interval, from the file
// and from the search; the index keeps finding the lines that stay and those that come.
TEST_F(HistoryStore, DeletesWhatIsOlderThanTheKeptDaysOnceAnInterval) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  {
    StoreProbe probe(Path());
    ASSERT_TRUE(probe.Open());
    for (quint64 seq = 1; seq <= 3; ++seq) probe.Add(seq, now - 3 * kDay, "a", "ancient words");
    probe.Add(4, now - kDay + 1500, "a", "aging words");
    probe.Add(5, now, "a", "fresh words");
  }
  THistoryLimits limits = QuickLimits();
  limits.retentionInterval = 200ms;
  limits.retentionChunk = 2;
  StoreProbe probe(Path(), 1, limits);
  ASSERT_TRUE(probe.Open());
  ASSERT_TRUE(WaitUntil([&] { return probe.NotesWith("3 lines older than a day deleted"); }, 5s))
      << probe.Notes().join('\n').toStdString();
  EXPECT_EQ(Seqs(StoredLines(Path())), (QList<quint64>{4, 5}));
  THistoryQuery words;
  words.words = "words";
  EXPECT_EQ(Seqs(probe.Search(words).hits), (QList<quint64>{5, 4}));

  // A second later line 4 is more than a day old too.
  ASSERT_TRUE(WaitUntil([&] { return Seqs(StoredLines(Path())) == QList<quint64>{5}; }, 5s));
  EXPECT_EQ(Seqs(probe.Search(words).hits), (QList<quint64>{5}));
  probe.Add(6, now, "a", "aging again");
  ASSERT_TRUE(probe.WaitWritten(1));
  THistoryQuery aging;
  aging.words = "aging";
  EXPECT_EQ(Seqs(probe.Search(aging).hits), (QList<quint64>{6}));
  EXPECT_TRUE(
      RunSql(Path(), {"INSERT INTO line_words(line_words, rank) VALUES('integrity-check', 0)"}));
}

// A read is answered later, from the event loop, and not at all once its receiver is gone.
TEST_F(HistoryStore, CallbacksRunLaterAndNeverForAReceiverThatIsGone) {
  StoreProbe probe(Path());
  ASSERT_TRUE(probe.Open());
  probe.Add(1, kBase, "a", "one");
  ASSERT_TRUE(probe.WaitWritten(1));
  int kept = 0, gone = 0;
  QObject keeper;
  auto* leaver = new QObject;
  probe->Before(2, 10, &keeper, [&](const THistoryLines&) { ++kept; });
  probe->Before(2, 10, leaver, [&](const THistoryLines&) { ++gone; });
  EXPECT_EQ(kept, 0);
  delete leaver;
  ASSERT_TRUE(WaitUntil([&] { return kept == 1; }, 5s));
  SpinFor(100ms);
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(kept, 1);
}

}  // namespace
