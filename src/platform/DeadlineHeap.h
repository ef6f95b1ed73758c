#pragma once

#include <cstddef>
#include <vector>

class TDeadline;

// The armed deadlines, soonest first: a binary heap whose entries know their place in it
// (TDeadline's slot), so that arming, moving and stopping one cost a few steps and, once
// the heap has grown to the most deadlines armed at once, allocate nothing.
class TDeadlineHeap {
 public:
  bool Empty() const { return items_.empty(); }
  // The soonest; only while not empty.
  TDeadline* Soonest() const { return items_.front(); }
  void Insert(TDeadline* deadline);
  // The deadline must be in the heap.
  void Remove(TDeadline* deadline);
  // The deadline, in the heap, is due at another time now.
  void Moved(TDeadline* deadline);

 private:
  void Place(std::size_t slot, TDeadline* deadline);
  void SiftUp(std::size_t slot);
  void SiftDown(std::size_t slot);

  std::vector<TDeadline*> items_;
};
