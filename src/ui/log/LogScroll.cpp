/*
 * Keeps the view's place as a line number and a pixel offset, and finds everything else by adding
 * up heights from that line. Movers only change the offset or the following flag; Settle then
 * brings the place into range, handing over to AnchorAtEnd when the end decides.
 */
#include "LogScroll.h"

#include <algorithm>

#include "LineLayouts.h"
#include "LogText.h"

TLogScroll::TLogScroll(const TShownLines& lines, TLineLayouts& layouts)
    : lines_(lines), layouts_(layouts) {}

void TLogScroll::Settle(qreal viewHeight) {
  if (lines_.Empty()) {
    top_ = 0;
    offset_ = -kMargin;
    following_ = true;
    return;
  }
  if (following_ || top_ > lines_.Last()) return AnchorAtEnd(viewHeight);
  if (top_ < lines_.First()) {
    top_ = lines_.First();
    offset_ = -kMargin;
  }
  // With heights of 20 and offset_ 50, the top moves down two lines and offset_ becomes 10. The
  // loop below does the reverse for a negative offset.
  while (top_ < lines_.Last() && offset_ >= layouts_.Height(top_)) {
    offset_ -= layouts_.Height(top_);
    ++top_;
  }
  while (top_ > lines_.First() && offset_ < 0) offset_ += layouts_.Height(--top_);
  if (top_ == lines_.First()) offset_ = std::max<qreal>(offset_, -kMargin);
  // Never past the end: once the last line's bottom is above the bottom margin, the end
  // decides.
  const qreal bottom = viewHeight - kMargin;
  qreal y = -offset_;
  for (qint64 n = top_; n <= lines_.Last(); ++n) {
    y += layouts_.Height(n);
    if (y > bottom) return;
  }
  AnchorAtEnd(viewHeight);
}

void TLogScroll::AnchorAtEnd(qreal viewHeight) {
  following_ = true;
  qint64 n = lines_.Last();
  qreal top = viewHeight - kMargin - layouts_.Height(n);
  while (top > 0 && n > lines_.First()) top -= layouts_.Height(--n);
  if (n == lines_.First()) top = std::min<qreal>(top, kMargin);  // a short log starts at the top
  top_ = n;
  offset_ = -top;
}

void TLogScroll::ScrollBy(qreal dy, qreal viewHeight) {
  // Must be cleared before Settle, which would otherwise anchor at the end and lose dy.
  following_ = false;
  offset_ += dy;
  Settle(viewHeight);
  layouts_.KeepOnly(top_, LastInView(viewHeight));
}

qint64 TLogScroll::LastInView(qreal viewHeight) {
  qint64 last = top_;
  for (qreal y = -offset_ + layouts_.Height(last); y < viewHeight && last < lines_.Last();
       y += layouts_.Height(last)) {
    ++last;
  }
  return last;
}

void TLogScroll::ToTop() {
  following_ = false;
  top_ = lines_.First();
  offset_ = -kMargin;
}

bool TLogScroll::LastLineInView(qreal viewHeight) {
  if (lines_.Empty()) return true;
  qreal y = -offset_;
  for (qint64 n = top_; n < lines_.Last(); ++n) {
    y += layouts_.Height(n);
    if (y >= viewHeight) return false;
  }
  // y is negative when the last line is itself scrolled into, so it is not wholly in view.
  return y >= 0 && y + layouts_.Height(lines_.Last()) <= viewHeight;
}
