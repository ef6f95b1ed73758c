/*
 * Keeps a binary heap of deadlines in a vector and writes each entry's new slot back into it, so
 * that Remove and Moved need no search.
 */
#include "DeadlineHeap.h"

#include "Reactor.h"

void TDeadlineHeap::Place(std::size_t slot, TDeadline* deadline) {
  items_[slot] = deadline;
  deadline->slot_ = slot;
}

void TDeadlineHeap::Insert(TDeadline* deadline) {
  items_.push_back(deadline);
  deadline->slot_ = items_.size() - 1;
  SiftUp(deadline->slot_);
}

void TDeadlineHeap::Remove(TDeadline* deadline) {
  const std::size_t slot = deadline->slot_;
  TDeadline* last = items_.back();
  items_.pop_back();
  if (last == deadline) return;
  Place(slot, last);
  // The last entry may come from another branch, so it can be due sooner than its new parent or
  // later than its children; at most one of the sifts moves it.
  SiftUp(slot);
  SiftDown(last->slot_);
}

void TDeadlineHeap::Moved(TDeadline* deadline) {
  SiftUp(deadline->slot_);
  SiftDown(deadline->slot_);
}

void TDeadlineHeap::SiftUp(std::size_t slot) {
  TDeadline* moving = items_[slot];
  while (slot > 0) {
    // Slot 5 has parent 2 and children 11 and 12.
    const std::size_t parent = (slot - 1) / 2;
    if (!(moving->due_ < items_[parent]->due_)) break;
    Place(slot, items_[parent]);
    slot = parent;
  }
  Place(slot, moving);
}

void TDeadlineHeap::SiftDown(std::size_t slot) {
  TDeadline* moving = items_[slot];
  const std::size_t count = items_.size();
  while (true) {
    std::size_t child = 2 * slot + 1;
    if (child >= count) break;
    if (child + 1 < count && items_[child + 1]->due_ < items_[child]->due_) ++child;
    if (!(items_[child]->due_ < moving->due_)) break;
    Place(slot, items_[child]);
    slot = child;
  }
  Place(slot, moving);
}
