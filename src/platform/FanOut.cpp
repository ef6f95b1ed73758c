#include "FanOut.h"

TFanOut::Seq TFanOut::Post(const QByteArray& text, quint64 skip) {
  entries_.push_back({text, skip, 1});
  return base_ + Seq(entries_.size()) - 1;
}

void TFanOut::Hold(Seq seq) {
  ++At(seq).holders;
}

void TFanOut::Drop(Seq seq) {
  --At(seq).holders;
  while (!entries_.empty() && entries_.front().holders == 0) {
    entries_.pop_front();
    ++base_;
  }
}
