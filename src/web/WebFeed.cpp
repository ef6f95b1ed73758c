/*
 * Keeps each page supplied with the room's events in seq order, using the page's cursor to mark
 * how far it has got. Begin places the cursor, and Pump sends what was queued from the history,
 * then the recent events past the cursor. When the cursor lies behind the oldest event kept and
 * there is a history, Pump turns to CatchUp, whose answer reaches Replayed, which queues it and
 * calls Pump again. During such a read the page is Replaying and Pump leaves it alone, so newer
 * events cannot overtake older ones.
 */
#include "WebFeed.h"

#include <QPointer>
#include <limits>

#include "WebConnection.h"
#include "WebMessages.h"

namespace {

using EState = TWebConnection::EState;

// Events read from the history per step of a replay: with the high water still unsent,
// a step of the longest lines stays under a page's bound of unsent bytes.
constexpr int kReplayStep = 40;
// The most of one answer for older lines.
constexpr qsizetype kMostOlderBytes = 256 * 1024;

// A history's callback that does nothing once the feed or the page has gone.
template <typename Body>
IWebHistory::Lines Guarded(const std::shared_ptr<int>& alive, TWebConnection& page, Body body) {
  // The bodies hold a bare `this` of the feed, so these checks must run before the body: the weak
  // pointer expires together with the feed's alive_, and the QPointer turns null when the
  // connection is deleted.
  return [alive = std::weak_ptr<int>(alive), page = QPointer<TWebConnection>(&page), body](
             const QList<TWebLine>& lines, const QString& error) {
    if (alive.expired() || !page || page->Closed()) return;
    body(*page, lines, error);
  };
}

// The newest of `events` (oldest first) that together stay within kMostOlderBytes; `cut`
// tells whether older ones were left out.
QStringList NewestWithin(const QStringList& events, bool& cut) {
  qsizetype bytes = 0;
  qsizetype from = events.size();
  // Walks back from the newest and stops at the first event that does not fit, so the result has
  // no holes. With sizes 100000, 200000 and 50000, oldest first, the last two are taken (250000)
  // and the first is cut.
  while (from > 0 && bytes + events[from - 1].size() <= kMostOlderBytes) {
    bytes += events[from - 1].size();
    --from;
  }
  cut = from > 0;
  return events.mid(from);
}

}  // namespace

// Both limits (held by reference) and history (a bare pointer) must outlive the feed.
TWebFeed::TWebFeed(const TWebLimits& limits, IWebHistory* history, std::function<quint64()> nextSeq)
    : limits_(limits),
      history_(history),
      nextSeq_(std::move(nextSeq)),
      recent_(limits.recentEvents) {}

TWebFeed::~TWebFeed() = default;

// Only stores the event; a page gets it when Pump next runs for that page.
void TWebFeed::Add(const TWebLine& line, const QString& lineId) {
  recent_.Add(line.seq, WebMessages::Event(line, lineId), lineId);
}

// The next seq stands in when nothing is kept, so a returning page still counts as behind: with
// next seq 501 and cursor 480, events 481 to 500 are read from the history or told as a gap.
quint64 TWebFeed::Oldest() const {
  return recent_.Empty() ? nextSeq_() : recent_.First();
}

void TWebFeed::Begin(TWebConnection& page, bool replay, quint64 last) {
  page.announceLive = true;
  if (!replay) return Latest(page);
  page.cursor = last;
  page.state = EState::Live;
  Pump(page);
}

void TWebFeed::Latest(TWebConnection& page) {
  const QList<const TRecentEvents::TEntry*> tail =
      recent_.Before(std::numeric_limits<quint64>::max(), limits_.backlog);
  const quint64 first = tail.isEmpty() ? nextSeq_() : tail.first()->seq;
  // With a backlog of 50 and seqs 101 to 120 kept, the cursor becomes 100 and the 30 newest events
  // before 101 are asked of the history. Those are queued without moving the cursor, which already
  // stands past them.
  page.cursor = first - 1;
  const int missing = limits_.backlog - int(tail.size());
  if (missing <= 0 || !history_) {
    page.state = EState::Live;
    return Pump(page);
  }
  // Set before the call, because the answer may come before the call returns and sets Live itself.
  page.state = EState::Replaying;
  history_->Before(
      first, missing,
      Guarded(alive_, page,
              [this, first](TWebConnection& page, const QList<TWebLine>& lines, const QString&) {
                for (const TWebLine& line : lines) {
                  if (line.seq < first) page.queued.push_back(WebMessages::Event(line));
                }
                page.state = EState::Live;
                Pump(page);
              }));
}

void TWebFeed::Pump(TWebConnection& page) {
  if (page.Closed() || page.state != EState::Live) return;
  // If the socket fills up here, the loop below sends nothing either, so queued events keep their
  // place ahead of recent ones.
  while (page.Ready() && !page.queued.empty()) {
    page.Send(page.queued.front());
    page.queued.pop_front();
  }
  while (page.Ready()) {
    // Cursor 10 with oldest 12 means 11 is missing; cursor 11 is not behind, as 12 is the next
    // event.
    if (page.cursor + 1 < Oldest()) {
      if (history_) return CatchUp(page);
      page.Send(WebMessages::Gap(page.cursor, Oldest()));
      page.cursor = Oldest() - 1;
      continue;
    }
    const TRecentEvents::TEntry* next = recent_.After(page.cursor);
    if (!next) break;
    page.Send(next->message);
    page.cursor = next->seq;
  }
  // The loop may have ended on a full socket, so it is checked again that nothing is left;
  // otherwise the flag stays set for a later Pump.
  if (page.announceLive && page.Ready() && !recent_.After(page.cursor)) {
    page.announceLive = false;
    page.Send(WebMessages::Live(page.cursor));
  }
}

void TWebFeed::CatchUp(TWebConnection& page) {
  // Fixed for this read, as the oldest kept seq may rise before the answer comes; Pump then sees
  // the cursor behind again and reads the rest.
  const quint64 until = Oldest();
  page.state = EState::Replaying;
  history_->Range(
      page.cursor, until, kReplayStep,
      Guarded(alive_, page,
              [this, until](TWebConnection& page, const QList<TWebLine>& lines,
                            const QString& error) { Replayed(page, until, lines, error); }));
}

void TWebFeed::Replayed(TWebConnection& page, quint64 until, const QList<TWebLine>& lines,
                        const QString& error) {
  // Queued events count as sent. From cursor 100 with until 300, a full answer of 101 to 140
  // leaves the cursor at 140 and Pump reads on from there; a shorter one moves it to 299. Without
  // the comparison with `from`, a full answer holding nothing new would be asked for endlessly.
  const quint64 from = page.cursor;
  if (error.isEmpty()) {
    for (const TWebLine& line : lines) {
      if (line.seq <= page.cursor || line.seq >= until) continue;
      page.queued.push_back(WebMessages::Event(line));
      page.cursor = line.seq;
    }
    // A short answer is the whole range; an answer that brought nothing new ends it too.
    if (lines.size() < kReplayStep || page.cursor == from) page.cursor = until - 1;
  } else {
    page.queued.push_back(WebMessages::Gap(page.cursor, until));
    page.cursor = until - 1;
  }
  page.state = EState::Live;
  Pump(page);
}

void TWebFeed::Older(TWebConnection& page, quint64 before) {
  // One history read at a time: a further request during it is dropped without an answer.
  if (page.olderAsked) return;
  if (before > Oldest()) {
    const QList<const TRecentEvents::TEntry*> entries = recent_.Before(before, limits_.backlog);
    QStringList events;
    for (const TRecentEvents::TEntry* entry : entries) events.append(entry->message);
    bool cut = false;
    events = NewestWithin(events, cut);
    // Events were cut from the front only, so this index is the first one sent: of 50 entries with
    // 30 left, entries[20].
    const bool olderKept =
        !events.isEmpty() && entries[entries.size() - events.size()]->seq > recent_.First();
    return page.Send(WebMessages::Older(before, events, cut || olderKept || history_));
  }
  if (!history_) return page.Send(WebMessages::Older(before, {}, false));
  page.olderAsked = true;
  history_->Before(
      before, limits_.backlog,
      Guarded(alive_, page,
              [this, before](TWebConnection& page, const QList<TWebLine>& lines, const QString&) {
                page.olderAsked = false;
                QStringList events;
                for (const TWebLine& line : lines) {
                  if (line.seq < before) events.append(WebMessages::Event(line));
                }
                bool cut = false;
                events = NewestWithin(events, cut);
                // A full answer may have more behind it; a short one means the history has nothing
                // older.
                const bool more = cut || lines.size() >= limits_.backlog;
                page.Send(WebMessages::Older(before, events, more));
              }));
}
