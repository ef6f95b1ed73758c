#pragma once

#include <QtGlobal>

class TLineLayouts;
class TShownLines;

// Where the log's view stands over its lines. Either it follows the end (the last line's
// bottom on the view's bottom margin, or the whole log from the top margin down when it is
// shorter than the view), or a line is at the top, scrolled into by some pixels. Lines are
// known by their numbers (TShownLines), so the place survives the oldest being dropped.
//
// The heights come from layouts, so the calls that take the view's height may lay out
// lines: those from the top of the view to its bottom, and when following, those up from
// the end. Nothing is laid out before one of them is called.
class TLogScroll {
 public:
  // The blank around the text, as a text document keeps it.
  static constexpr int kMargin = 4;

  // lines and layouts must outlive this.
  TLogScroll(const TShownLines& lines, TLineLayouts& layouts);

  // Brings the place into range for the lines and heights as they are now, in a view
  // viewHeight pixels high: anchored at the end while following; else not above the first
  // line's top margin, and once the last line's bottom is above the bottom margin, the end
  // decides and new lines are followed again.
  void Settle(qreal viewHeight);

  // From a settled place with lines kept: scrolls by dy pixels (down when positive), stops
  // following and settles again. Keeps only the layouts of the lines then in view, so that
  // many scrolls between two paints keep none of the lines they passed.
  void ScrollBy(qreal dy, qreal viewHeight);

  // The first line at the top below the margin, no longer following.
  void ToTop();
  // Following the end from now on (settled at the next Settle).
  void Follow() { following_ = true; }
  bool Following() const { return following_; }

  // After Settle: the line at the top of the view and where its top is in the view (the
  // margin when the first line is at the very top, negative when scrolled into).
  qint64 Top() const { return top_; }
  qreal TopY() const { return -offset_; }

  // After Settle: whether the last line is wholly in view (true when nothing is kept).
  bool LastLineInView(qreal viewHeight);

 private:
  void AnchorAtEnd(qreal viewHeight);
  // The last line that starts above the view's bottom.
  qint64 LastInView(qreal viewHeight);

  const TShownLines& lines_;
  TLineLayouts& layouts_;
  // Line top_ has its top offset_ pixels above the view's top. While following_, the end
  // decides instead.
  qint64 top_ = 0;
  qreal offset_ = 0;
  bool following_ = true;
};
