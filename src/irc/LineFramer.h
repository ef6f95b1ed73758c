#pragma once

#include <QByteArray>
#include <QList>

// Cuts the bytes of a connection into lines at LF (a CR before it dropped), keeping at
// most maxLine bytes of a line that has not ended: a longer line is thrown away up to
// its end, however long it goes on. Empty lines are skipped. What it holds is bounded by
// maxLine whatever it is fed.
class TLineFramer {
 public:
  explicit TLineFramer(qsizetype maxLine) : maxLine_(maxLine) {}

  // Appends every line that `data` completes to `lines`.
  void Feed(const char* data, qsizetype size, QList<QByteArray>& lines);
  void Clear();

  qsizetype Buffered() const { return partial_.size(); }

 private:
  qsizetype maxLine_;
  QByteArray partial_;
  bool discarding_ = false;
};
