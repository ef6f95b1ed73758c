#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <deque>
#include <optional>

// The room's latest events as the pages are sent them (each message made once, for every
// page alike), by seq, at most `most`: the oldest goes when one more comes. A line from a
// page carries the page's id for it, so that the page that sent it knows it and a resent
// line is taken once.
class TRecentEvents {
 public:
  struct TEntry {
    quint64 seq = 0;
    QString message;
    QString lineId;  // empty but for a browser person's line
  };

  explicit TRecentEvents(int most) : most_(most < 1 ? 1 : most) {}

  // seq must be above every seq kept.
  void Add(quint64 seq, QString message, QString lineId = {});
  bool Empty() const { return entries_.empty(); }
  int Size() const { return int(entries_.size()); }
  // The oldest and the newest seq kept; 0 when empty.
  quint64 First() const { return entries_.empty() ? 0 : entries_.front().seq; }
  quint64 Last() const { return entries_.empty() ? 0 : entries_.back().seq; }
  // The oldest entry with seq > after; null when none.
  const TEntry* After(quint64 after) const;
  // The newest `count` entries with seq < before, oldest first.
  QList<const TEntry*> Before(quint64 before, int count) const;
  // The seq of the line a page sent under lineId, while it is kept.
  std::optional<quint64> SeqOfLine(const QString& lineId) const;

 private:
  std::deque<TEntry> entries_;
  QHash<QString, quint64> lines_;  // line id -> seq
  int most_;
};
