/*
 * Holds the latest events up to a fixed number, dropping the oldest first, with an index from line
 * id to sequence number. After and Before use binary search, so events must be added in ascending
 * order of seq.
 */
#include "RecentEvents.h"

#include <algorithm>

void TRecentEvents::Add(quint64 seq, QString message, QString lineId) {
  // Must precede the next line, which moves lineId away.
  if (!lineId.isEmpty()) lines_.insert(lineId, seq);
  entries_.push_back({seq, std::move(message), std::move(lineId)});
  while (int(entries_.size()) > most_) {
    if (!entries_.front().lineId.isEmpty()) lines_.remove(entries_.front().lineId);
    entries_.pop_front();
  }
}

const TRecentEvents::TEntry* TRecentEvents::After(quint64 after) const {
  const auto found = std::upper_bound(entries_.begin(), entries_.end(), after,
                                      [](quint64 seq, const TEntry& e) { return seq < e.seq; });
  return found == entries_.end() ? nullptr : &*found;
}

QList<const TRecentEvents::TEntry*> TRecentEvents::Before(quint64 before, int count) const {
  auto end = std::lower_bound(entries_.begin(), entries_.end(), before,
                              [](const TEntry& e, quint64 seq) { return e.seq < seq; });
  // Clamps at the oldest entry. With 5 to 12 held, Before(10, 3) gives 7, 8, 9, and Before(6, 3)
  // just 5.
  auto begin = end - std::min<std::ptrdiff_t>(count, end - entries_.begin());
  QList<const TEntry*> result;
  for (auto i = begin; i != end; ++i) result.append(&*i);
  return result;
}

std::optional<quint64> TRecentEvents::SeqOfLine(const QString& lineId) const {
  const auto found = lines_.constFind(lineId);
  if (found == lines_.constEnd()) return std::nullopt;
  return found.value();
}
