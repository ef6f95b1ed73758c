#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "HistorySettings.h"

class QThread;
class TSqlConnection;

// The reading thread of the history: its own connection to the file (WAL lets it read
// while the writing thread writes), and the reads asked of it, one after another in the
// order they were asked.
class THistoryReader {
 public:
  // A read, run on the reading thread with its connection; null when the file could not
  // be opened. False when SQLite failed: the next read is made on a connection made anew.
  using TRead = std::function<bool(TSqlConnection* connection)>;

  explicit THistoryReader(const THistorySettings& settings);
  // Stops, if it has not.
  ~THistoryReader();
  THistoryReader(const THistoryReader&) = delete;
  THistoryReader& operator=(const THistoryReader&) = delete;

  void Start();
  // Queues read; false (and nothing queued) when `waitingReads` reads already wait, or
  // after Stop().
  bool Ask(TRead read);
  // The read under way ends; those still waiting are dropped unrun.
  void Stop();

 private:
  void Run();
  TSqlConnection* Connection();

  THistorySettings settings_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<TRead> reads_;
  bool stopping_ = false;
  QThread* thread_ = nullptr;
  std::unique_ptr<TSqlConnection> connection_;  // the reading thread's
};
