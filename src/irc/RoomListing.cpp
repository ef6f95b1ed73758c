/*
 * Keeps the people known and brings the room's list toward the wanted one, a change at a time.
 * Add(), Remove(), Rename() and Spoke() only record what happened and set dirty_; HasChange() then
 * compares toldKeys_ with Wanted(), and TellOne() closes one difference. A person's presence is
 * nonzero just while their key is in toldKeys_. Once a listed person is removed or renamed, the
 * old presence waits in leaving_ until its departure is told or Add() takes it back.
 */
#include "RoomListing.h"

#include <algorithm>
#include <utility>

void TRoomListing::Add(TPersonKey key, const QString& name, TStanding standing) {
  if (people_.contains(key)) return;
  TPerson person;
  person.name = name;
  person.standing = standing;
  const bool linked = standing == TStanding::LinkedMember;
  for (qsizetype i = 0; i < leaving_.size(); ++i) {
    // Matched by name and kind, as the key is a new one. If "ana" was listed with presence 7 and
    // returns in time, she keeps 7 and the room hears nothing.
    if (leaving_[i].name == name && leaving_[i].linked == linked) {
      person.presence = leaving_.takeAt(i).presence;  // back before its departure was told
      toldKeys_.insert(key);
      break;
    }
  }
  people_.insert(key, person);
  dirty_ = true;
}

void TRoomListing::Unlist(TPerson& person) {
  // Zero means the room was not told of this person, so no departure is owed. toldKeys_ is left to
  // the caller.
  if (person.presence == 0) return;
  leaving_.append({person.name, person.standing == TStanding::LinkedMember, person.presence});
  person.presence = 0;
}

void TRoomListing::Remove(TPersonKey key) {
  const auto found = people_.find(key);
  if (found == people_.end()) return;
  Unlist(*found);
  toldKeys_.remove(key);
  people_.erase(found);
  dirty_ = true;
}

void TRoomListing::Rename(TPersonKey key, const QString& name) {
  const auto found = people_.find(key);
  if (found == people_.end() || found->name == name) return;
  // Must come before the name changes: leaving_ has to hold the name the room was told.
  Unlist(*found);
  toldKeys_.remove(key);
  found->name = name;
  dirty_ = true;
}

void TRoomListing::Spoke(TPersonKey key, std::chrono::milliseconds now) {
  const auto found = people_.find(key);
  if (found == people_.end()) return;
  found->spoke = now;
  dirty_ = true;
}

bool TRoomListing::Idle(TPersonKey key) const {
  const auto found = people_.find(key);
  return found != people_.end() && found->presence == 0 && found->spoke.count() < 0;
}

void TRoomListing::RemoveAll() {
  for (TPerson& person : people_) Unlist(person);
  people_.clear();
  toldKeys_.clear();
  wanted_.clear();
  dirty_ = false;
}

void TRoomListing::LeaveNow() {
  RemoveAll();
  // Emptied before the room is told, so a call back from it finds no departure left to tell twice.
  const QList<TLeaving> leaving = std::exchange(leaving_, {});
  for (const TLeaving& person : leaving) room_.IrcLeft(person.presence);
}

bool TRoomListing::Before(TPersonKey a, TPersonKey b) const {
  const TPerson& first = *people_.constFind(a);
  const TPerson& second = *people_.constFind(b);
  if (first.spoke != second.spoke) return first.spoke > second.spoke;  // never spoken: -1
  if (first.standing != second.standing) return first.standing < second.standing;
  // Keys are unique, so no two people tie and the order does not depend on that of the hash.
  return a < b;
}

const std::vector<TPersonKey>& TRoomListing::Wanted() {
  if (!dirty_) return wanted_;
  dirty_ = false;
  wanted_.assign(people_.keyBegin(), people_.keyEnd());
  const auto before = [this](TPersonKey a, TPersonKey b) { return Before(a, b); };
  const size_t most = size_t(std::max<qsizetype>(0, most_));
  if (wanted_.size() > most) {
    // Moves the first `most` to the front without sorting everybody; only those are sorted below.
    std::nth_element(wanted_.begin(), wanted_.begin() + std::ptrdiff_t(most), wanted_.end(),
                     before);
    wanted_.resize(most);
  }
  std::sort(wanted_.begin(), wanted_.end(), before);
  return wanted_;
}

bool TRoomListing::HasChange() {
  if (!leaving_.isEmpty()) return true;
  const std::vector<TPersonKey>& wanted = Wanted();
  // The size check catches someone told but no longer wanted; with equal sizes, every wanted key
  // being told means that the sets match.
  if (qsizetype(wanted.size()) != toldKeys_.size()) return true;
  return std::any_of(wanted.begin(), wanted.end(),
                     [this](TPersonKey key) { return !toldKeys_.contains(key); });
}

void TRoomListing::TellOne() {
  if (!leaving_.isEmpty()) {
    room_.IrcLeft(leaving_.takeFirst().presence);
    return;
  }
  const std::vector<TPersonKey>& wanted = Wanted();
  const auto unwanted = std::find_if(toldKeys_.begin(), toldKeys_.end(), [&](TPersonKey key) {
    return std::find(wanted.begin(), wanted.end(), key) == wanted.end();
  });
  if (unwanted != toldKeys_.end()) {
    const TPersonKey key = *unwanted;
    toldKeys_.remove(key);
    // The person stays in people_ with presence 0 and may be listed again later, under a new
    // presence.
    room_.IrcLeft(std::exchange(people_[key].presence, 0));
    return;
  }
  const auto untold = std::find_if(wanted.begin(), wanted.end(),
                                   [this](TPersonKey key) { return !toldKeys_.contains(key); });
  if (untold == wanted.end()) return;
  TPerson& person = people_[*untold];
  person.presence = nextPresence_++;
  toldKeys_.insert(*untold);
  room_.IrcArrived(person.presence, person.name);
}
