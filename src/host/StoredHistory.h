#pragma once

#include <QObject>

#include "WebHistory.h"

class THistoryStore;

// The --history store as the browser page reads it: its lines and searches in the page's
// terms. Every answer comes once, on the GUI thread, from the event loop; none comes after
// the adapter or the store has gone (at the end of the program).
class TStoredHistory : public IWebHistory {
 public:
  // store outlives the adapter.
  explicit TStoredHistory(THistoryStore& store);

  void Before(quint64 beforeSeq, int limit, Lines done) override;
  void Range(quint64 afterSeq, quint64 untilSeq, int limit, Lines done) override;
  void Search(const TWebQuery& query, Found done) override;

 private:
  THistoryStore& store_;
  QObject receiver_;  // answers are dropped once it has gone
};
