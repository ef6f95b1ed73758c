/*
 * Cuts a stream of bytes into lines and queues them for Take. Feed accepts pieces of any size,
 * because the unfinished line and the discarding state carry over from one call to the next.
 */
#include "LineFramer.h"

#include <cstring>

void TLineFramer::Feed(const char* data, qsizetype size) {
  qsizetype pos = 0;
  while (pos < size) {
    const char* end = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
    const qsizetype stop = end == nullptr ? size : end - data;
    if (!discarding_) {
      // Tested before appending, so partial_ never exceeds maxLine_. A CR counts here: with a
      // limit of 5, "hello" and CR LF is dropped.
      if (partial_.size() + (stop - pos) > maxLine_) {
        partial_.clear();
        discarding_ = true;
      } else {
        partial_.append(data + pos, stop - pos);
      }
    }
    if (end == nullptr) break;
    if (!discarding_) {
      // The CR is looked for in partial_, not in data, since it may have come with an earlier
      // call.
      if (partial_.endsWith('\r')) partial_.chop(1);
      if (!partial_.isEmpty()) lines_.push_back(partial_);
    }
    partial_.clear();
    discarding_ = false;
    pos = stop + 1;
  }
}

std::optional<QByteArray> TLineFramer::Take() {
  if (lines_.empty()) return std::nullopt;
  QByteArray line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void TLineFramer::Clear() {
  partial_.clear();
  discarding_ = false;
  lines_.clear();
}

qsizetype TLineFramer::Buffered() const {
  qsizetype bytes = partial_.size();
  for (const QByteArray& line : lines_) bytes += line.size();
  return bytes;
}
