/*
 * Keeps the entries in one vector and tells the listener after each change. A single stamp numbers
 * additions, removals and snapshots, so comparing two numbers tells which came first. A snapshot
 * therefore holds only a limit and a reading position: it reads from the live list, and a removed
 * entry's caption goes to departed_ while some snapshot has yet to reach it. Reading from or
 * destroying a snapshot prunes what none needs any longer.
 */
#include "NameList.h"

#include <algorithm>

TNameList::TNameList(INameListener* listener) : listener_(listener) {}

TNameList::~TNameList() {
  // A snapshot may outlive the list: with a null list_ its Next ends at once and its destructor
  // does not call back.
  for (TSnapshot* snapshot : snapshots_) snapshot->list_ = nullptr;
}

void TNameList::Append(const QByteArray& caption, TConnectionId connection) {
  entries_.push_back({caption, connection, stamp_++});
  if (listener_) listener_->NameAdded(Count() - 1, caption);
}

void TNameList::RemoveAt(int row) {
  // Before the erase, which destroys the entry the caption is copied from; row must be valid.
  KeepForSnapshots(entries_[size_t(row)]);
  entries_.erase(entries_.begin() + row);
  if (listener_) listener_->NameRemoved(row);
}

void TNameList::KeepForSnapshots(const Entry& entry) {
  const quint64 removed = stamp_++;
  for (const TSnapshot* snapshot : snapshots_) {
    // One copy serves all snapshots, since departed_ is shared and pruned only when none needs the
    // entry.
    if (snapshot->Needs(entry.serial)) {
      departed_.emplace(entry.serial, Departed{entry.caption, removed});
      return;
    }
  }
}

void TNameList::AddMember(TConnectionId connection, const QByteArray& name) {
  Append(name, connection);
}

int TNameList::FindConnection(TConnectionId connection) const {
  for (int row = 0; row < Count(); ++row) {
    if (entries_[size_t(row)].connection == connection) return row;
  }
  return -1;
}

void TNameList::RemoveMember(TConnectionId connection) {
  const int row = FindConnection(connection);
  if (row >= 0) RemoveAt(row);
}

QByteArray TNameList::MemberName(TConnectionId connection) const {
  const int row = FindConnection(connection);
  return row >= 0 ? entries_[size_t(row)].caption : QByteArray();
}

int TNameList::EntriesOf(TConnectionId connection) const {
  return int(std::count_if(entries_.begin(), entries_.end(), [connection](const Entry& entry) {
    return entry.connection == connection;
  }));
}

void TNameList::AddName(const QByteArray& name) {
  Append(name, 0);
}

void TNameList::RemoveName(const QByteArray& name) {
  for (int row = 0; row < Count(); ++row) {
    if (entries_[size_t(row)].caption.compare(name, Qt::CaseInsensitive) == 0) {
      RemoveAt(row);
      return;
    }
  }
}

void TNameList::Clear() {
  if (entries_.empty()) return;
  for (const Entry& entry : entries_) KeepForSnapshots(entry);
  entries_.clear();
  if (listener_) listener_->NamesCleared();
}

std::unique_ptr<TNameList::TSnapshot> TNameList::Snapshot() {
  // With A added at 1 and B at 2, the limit is 3. If B leaves at stamp 4, Next still finds it in
  // departed_, because 2 is below the limit and 4 is not.
  std::unique_ptr<TSnapshot> snapshot(new TSnapshot(this, stamp_++));
  snapshots_.push_back(snapshot.get());
  return snapshot;
}

std::optional<QByteArray> TNameList::TSnapshot::Next() {
  if (list_ == nullptr) return std::nullopt;
  // The next entry after the one read last: among those still listed (in serial order)
  // and those that left since the snapshot was made.
  const auto& entries = list_->entries_;
  const auto listed =
      std::upper_bound(entries.begin(), entries.end(), last_,
                       [](quint64 serial, const Entry& e) { return serial < e.serial; });
  // Only those that left after this snapshot was made: the others were never in it.
  auto departed = list_->departed_.upper_bound(last_);
  while (departed != list_->departed_.end() && departed->second.removed < limit_) ++departed;
  // limit_ doubles as the mark for no candidate; serials are unique, so below it the two sources
  // never tie.
  const quint64 listedSerial = listed != entries.end() ? listed->serial : limit_;
  const quint64 departedSerial = departed != list_->departed_.end() ? departed->first : limit_;
  const quint64 next = std::min({listedSerial, departedSerial, limit_});
  if (next >= limit_) {
    // Makes Needs false for every serial, so the prune can drop what was kept for this snapshot
    // alone.
    last_ = limit_;
    list_->PruneDeparted();
    return std::nullopt;
  }
  // The caption is copied and last_ moved on before the prune, which may erase the very entry
  // departed points to.
  QByteArray caption = next == listedSerial ? listed->caption : departed->second.caption;
  last_ = next;
  if (next == departedSerial) list_->PruneDeparted();
  return caption;
}

TNameList::TSnapshot::~TSnapshot() {
  if (list_ != nullptr) list_->Forget(this);
}

void TNameList::Forget(TSnapshot* snapshot) {
  snapshots_.erase(std::remove(snapshots_.begin(), snapshots_.end(), snapshot), snapshots_.end());
  PruneDeparted();
}

void TNameList::PruneDeparted() {
  for (auto it = departed_.begin(); it != departed_.end();) {
    const quint64 serial = it->first;
    const bool needed = std::any_of(snapshots_.begin(), snapshots_.end(),
                                    [serial](const TSnapshot* s) { return s->Needs(serial); });
    it = needed ? std::next(it) : departed_.erase(it);
  }
}
