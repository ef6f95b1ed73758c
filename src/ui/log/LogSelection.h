#pragma once

#include <QString>
#include <algorithm>
#include <compare>
#include <optional>

class TShownLines;

// A place in the shown text: a kept line's index and a character offset in its shown text.
struct TLogPosition {
  int line = 0;
  int pos = 0;
  auto operator<=>(const TLogPosition&) const = default;
};

// A place by the line's number among all lines ever appended (see TShownLines), so that it
// survives the oldest lines being dropped, and a character offset in the line's shown text.
struct TLogSpot {
  qint64 line = 0;
  int pos = 0;
  auto operator<=>(const TLogSpot&) const = default;
};

// The selected part of one line: characters [begin, end) of its shown text, and whether
// the break after the line is selected too (the selection goes on to a later line).
struct TSelectedPart {
  int begin = 0;
  int end = 0;
  bool throughEnd = false;
  auto operator<=>(const TSelectedPart&) const = default;
};

// The log's selection, from the anchor (where it started) to the cursor (where it ends),
// either way round; empty when both are the same. Only the calls that take kept lines'
// indexes clamp; the spots given to the others are the caller's to keep in range.
class TLogSelection {
 public:
  // lines gives the texts; it must outlive this.
  explicit TLogSelection(const TShownLines& lines) : lines_(lines) {}

  bool Empty() const { return anchor_ == cursor_; }
  TLogSpot From() const { return std::min(anchor_, cursor_); }
  TLogSpot To() const { return std::max(anchor_, cursor_); }

  // Nothing selected, both ends at spot.
  void Collapse(TLogSpot spot) { anchor_ = cursor_ = spot; }
  // The anchor stays; the cursor moves to spot.
  void Extend(TLogSpot spot) { cursor_ = spot; }
  // Both ends given as kept line indexes and offsets, clamped to the kept lines and to
  // their shown texts (to the first line's start when nothing is kept).
  void Set(int anchorLine, int anchorPos, int cursorLine, int cursorPos);
  // The word around spot (letters, digits, marks and '_'), or the one character at spot
  // when it is in no word. Nothing is selected (both ends at spot) at the end of a line
  // outside a word, and when nothing is kept.
  void SelectWordAt(TLogSpot spot);
  // Every kept line, from the first one's start to the last one's end.
  void SelectAll();

  // The ends as kept line indexes, the line of one already dropped counting as 0.
  TLogPosition Start() const { return PositionOf(From()); }
  TLogPosition End() const { return PositionOf(To()); }

  // The selected part of line number whose shown text is length characters long; none when
  // the line has nothing selected.
  std::optional<TSelectedPart> PartOf(qint64 number, int length) const;
  // The selected shown text, its lines joined by '\n'.
  QString Text() const;

 private:
  TLogSpot Clamped(int line, int pos) const;
  TLogPosition PositionOf(const TLogSpot& spot) const;

  const TShownLines& lines_;
  TLogSpot anchor_;
  TLogSpot cursor_;
};
