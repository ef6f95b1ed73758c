#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "WebLine.h"

// The room's history as the browser page reads it: what is older than the page's side
// keeps in memory, and a search. Implemented over a store by the host; the page's side
// never waits for it. Every call answers exactly once through its callback, on the thread
// that called (the GUI thread), possibly before the call returns; an empty `error` means
// success. The answer may come after the asker has gone: the callback must still be
// callable (the page's side guards what it captures).
//
// With a history, the host carries the room's seq numbers on across its runs (the next
// run starts after the largest seq kept), so that a page that comes back after a restart
// can still ask for what it missed.

// Where the text of a found line matched: `length` UTF-16 code units from `start` of the
// line's text.
struct TWebSpan {
  int start = 0;
  int length = 0;
};

struct TWebFound {
  TWebLine line;
  QList<TWebSpan> spans;
};

struct TWebQuery {
  QString text;                      // the words to find (as the person typed them)
  QString name;                      // only lines of this participant (empty: anyone)
  std::optional<qint64> fromUtcMs;   // only lines at or after this time
  std::optional<qint64> untilUtcMs;  // only lines before this time
  quint64 beforeSeq = 0;             // only lines older than this (0: from the newest)
  int limit = 50;
};

class IWebHistory {
 public:
  using Lines = std::function<void(const QList<TWebLine>& lines, const QString& error)>;
  using Found = std::function<void(const QList<TWebFound>& found, const QString& error)>;

  virtual ~IWebHistory() = default;

  // The newest `limit` events with seq < beforeSeq, oldest first.
  virtual void Before(quint64 beforeSeq, int limit, Lines done) = 0;
  // The events with afterSeq < seq < untilSeq, oldest first; when there are more than
  // `limit`, the oldest `limit` of them (the asker goes on from the last one).
  virtual void Range(quint64 afterSeq, quint64 untilSeq, int limit, Lines done) = 0;
  // Lines and actions that match, newest first, at most query.limit.
  virtual void Search(const TWebQuery& query, Found done) = 0;
};
