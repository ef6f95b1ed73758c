#include "LogPaintedView.h"

#include <cmath>

#include "LineLayouts.h"

void TPaintedView::Painted(const TViewPlace& place, bool whole) {
  // A part painted at another place than the rest leaves the screen mixed.
  if (whole) {
    shown_ = place;
    valid_ = true;
  } else if (!(place == shown_)) {
    valid_ = false;
  }
}

std::optional<TPaintedView::TMove> TPaintedView::MoveTo(const TViewPlace& now,
                                                        TLineLayouts& layouts) {
  if (!valid_ || !shown_.following || !now.following || now.size != shown_.size ||
      now.first > shown_.top || now.top < shown_.top || now.last < shown_.last ||
      now.top > shown_.last) {
    return std::nullopt;
  }
  // Where the line that was at the top is now: above the view by the lines that left it.
  qreal oldTop = now.topY;
  for (qint64 n = shown_.top; n < now.top; ++n) oldTop -= layouts.Height(n);
  const qreal dy = oldTop - shown_.topY;
  if (std::abs(dy - std::round(dy)) > 1e-6) return std::nullopt;
  // The new lines start below the last of those painted.
  qreal firstNew = now.topY;
  for (qint64 n = now.top; n <= shown_.last; ++n) firstNew += layouts.Height(n);
  shown_ = now;
  return TMove{int(std::lround(dy)), int(std::floor(firstNew))};
}
