#pragma once

#include <QSize>
#include <QtGlobal>
#include <optional>

class TLineLayouts;

// Where the view stood, over which lines, in a view of what size.
struct TViewPlace {
  qint64 first = 0;        // the first line kept
  qint64 top = 0;          // the line at the top of the view
  qreal topY = 0;          // where that line's top is in the view
  qint64 last = -1;        // the last line kept
  bool following = false;  // the view follows the end: every line from top to last shows
  QSize size;
  bool operator==(const TViewPlace&) const = default;
};

// What the log's last paint left on the screen, so that lines appended while the view
// follows the end can be shown by moving those pixels up and painting only the new lines,
// in place of painting every line in view again. The screen is then exactly what a whole
// paint would make; where that cannot be promised (another size, a selection or colour
// since, lines dropped from the top, a move by a part of a pixel), the answer is a whole
// paint.
class TPaintedView {
 public:
  // Move what is on the screen by dy pixels (up when negative), then paint from
  // repaintFrom down to the view's bottom.
  struct TMove {
    int dy = 0;
    int repaintFrom = 0;
  };

  // A paint drew the view at place: the whole view, or only a part of it.
  void Painted(const TViewPlace& place, bool whole);
  // The screen no longer shows what was painted (a selection, colour or font changed).
  void Forget() { valid_ = false; }

  // How to bring the screen to now, or nothing when only a whole paint can. Given a move,
  // the screen counts as showing now: the caller makes the move and the paint at once.
  // The heights come from layouts (the lines from the painted top to now's last, which
  // settling the view has laid out).
  std::optional<TMove> MoveTo(const TViewPlace& now, TLineLayouts& layouts);

 private:
  TViewPlace shown_;
  bool valid_ = false;
};
