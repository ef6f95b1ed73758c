#pragma once

#include <QByteArray>
#include <deque>
#include <optional>

// Cuts the bytes of a connection into lines at LF (a CR before it dropped), keeping at
// most maxLine bytes of a line that has not ended: a longer line is thrown away up to
// its end, however long it goes on. Empty lines are skipped. The lines cut wait here
// until taken, so what it holds is the bytes fed and not taken, and never more than
// maxLine besides them.
class TLineFramer {
 public:
  explicit TLineFramer(qsizetype maxLine) : maxLine_(maxLine) {}

  // Cuts every line that `data` completes.
  void Feed(const char* data, qsizetype size);
  // The next line cut, oldest first.
  std::optional<QByteArray> Take();
  bool HasLine() const { return !lines_.empty(); }
  void Clear();

  // The bytes held: the line being cut and the lines not yet taken.
  qsizetype Buffered() const;

 private:
  qsizetype maxLine_;
  QByteArray partial_;
  bool discarding_ = false;
  std::deque<QByteArray> lines_;
};
