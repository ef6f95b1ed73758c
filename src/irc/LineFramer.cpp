#include "LineFramer.h"

#include <cstring>

void TLineFramer::Feed(const char* data, qsizetype size, QList<QByteArray>& lines) {
  qsizetype pos = 0;
  while (pos < size) {
    const char* end = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
    const qsizetype stop = end == nullptr ? size : end - data;
    if (!discarding_) {
      if (partial_.size() + (stop - pos) > maxLine_) {
        partial_.clear();
        discarding_ = true;
      } else {
        partial_.append(data + pos, stop - pos);
      }
    }
    if (end == nullptr) break;
    if (!discarding_) {
      if (partial_.endsWith('\r')) partial_.chop(1);
      if (!partial_.isEmpty()) lines.append(partial_);
    }
    partial_.clear();
    discarding_ = false;
    pos = stop + 1;
  }
}

void TLineFramer::Clear() {
  partial_.clear();
  discarding_ = false;
}
