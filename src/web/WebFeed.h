#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "RecentEvents.h"
#include "WebHistory.h"
#include "WebSettings.h"

class TWebConnection;

// What each page is sent of the room: every event exactly once and in seq order, from the
// point where it came in. A page sees the latest few events on joining, and everything
// after the last one it saw when it returns: from the room's recent events kept here, or,
// for what is older, from the history when there is one (otherwise the page is told of the
// gap). A page is sent as much as its socket takes; the rest follows as that leaves, so a
// slow page costs its buffers, not the room's.
class TWebFeed {
 public:
  // history may be null; nextSeq gives the seq the room's next event will have.
  TWebFeed(const TWebLimits& limits, IWebHistory* history, std::function<quint64()> nextSeq);
  ~TWebFeed();
  TWebFeed(const TWebFeed&) = delete;
  TWebFeed& operator=(const TWebFeed&) = delete;

  // An event of the room (lineId: the page's id of a browser person's line).
  void Add(const TWebLine& line, const QString& lineId);
  // Sends the page what it has not been sent yet, as far as its socket takes it.
  void Pump(TWebConnection& page);
  // A page is in the room: from now on it is sent events, beginning after `last` when
  // replay, else with the latest `backlog` ones. It is told "live" once it has them all.
  void Begin(TWebConnection& page, bool replay, quint64 last);
  // Events older than `before`, for a page scrolling up.
  void Older(TWebConnection& page, quint64 before);
  // The seq under which a page's line was taken, while it is among the recent events.
  std::optional<quint64> SeqOfLine(const QString& lineId) const {
    return recent_.SeqOfLine(lineId);
  }
  // The oldest seq kept here, or the next one's when nothing is kept yet: what is older
  // is only in the history.
  quint64 Oldest() const;

 private:
  // The page's cursor is behind what is kept: the history is read, or the gap told.
  void CatchUp(TWebConnection& page);
  void Replayed(TWebConnection& page, quint64 until, const QList<TWebLine>& lines,
                const QString& error);
  void Latest(TWebConnection& page);

  const TWebLimits& limits_;
  IWebHistory* history_;
  std::function<quint64()> nextSeq_;
  TRecentEvents recent_;
  // Answers of the history check this before they touch anything.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
