#pragma once

#include <QList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "HistoryLine.h"

// The lines handed to the store that are not yet known to be written: those that wait,
// and those of the transaction under way. Shared by the room's thread, which adds, the
// writing thread, which takes and settles, and the reading thread, which looks; every
// member may be called from any thread.
//
// What waits is bounded by lines and bytes: past either bound the oldest waiting line is
// dropped (never one of the transaction under way) and counted.
class TPendingLines {
 public:
  using TClock = std::chrono::steady_clock;

  TPendingLines(qsizetype mostLines, qsizetype mostBytes);

  // Adds line (the newest); returns how many older lines were dropped to make room.
  int Add(THistoryLine line);
  // The oldest `count` waiting lines, now the transaction under way (a copy of them).
  QList<THistoryLine> Take(int count);
  // The transaction under way was committed: its lines are forgotten.
  void Written();
  // It failed: its lines wait again, before the others.
  void Failed();

  // The lines waiting and under way.
  qsizetype Size() const;
  quint64 Dropped() const;
  // The lines with after < seq < until, at most `limit` of them: the newest ones or the
  // oldest ones; oldest first.
  QList<THistoryLine> Between(quint64 after, quint64 until, int limit, bool newest) const;

  // Waits until a line waits (when `forLines`), Close() is called, or `until` passes.
  void Wait(TClock::time_point until, bool forLines);
  // Ends every wait, now and later.
  void Close();
  bool Closed() const;

 private:
  static qsizetype Bytes(const THistoryLine& line);

  const qsizetype mostLines_;
  const qsizetype mostBytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<THistoryLine> taken_;  // the transaction under way, oldest first
  std::deque<THistoryLine> waiting_;
  qsizetype bytes_ = 0;
  quint64 dropped_ = 0;
  bool closed_ = false;
};
