#pragma once

#include <QFont>
#include <QTextLayout>
#include <memory>
#include <unordered_map>

class TShownLines;

// One line of the log laid out: its wrapped rows, placed one under the other from y 0,
// and their total height.
struct TLaidLine {
  QTextLayout layout;
  qreal height = 0;
};

// The layouts of the log's lines, each made when it is first asked for and kept by the
// line's number until it is dropped. A line is wrapped to one width in one font, at word
// boundaries and inside a word wider than the width; its height is that of its rows, never
// less than one row. Nothing is dropped by itself: only another font or width, Forget and
// KeepOnly drop layouts, so the owner decides how many are kept (those of the lines in
// view).
class TLineLayouts {
 public:
  // lines gives the texts; it must outlive this.
  explicit TLineLayouts(const TShownLines& lines);
  ~TLineLayouts();
  TLineLayouts(const TLineLayouts&) = delete;
  TLineLayouts& operator=(const TLineLayouts&) = delete;

  // Lines are laid out in font, wrapped to width pixels (at least 1), from now on. When
  // either differs from before, every kept layout is dropped.
  void Fit(const QFont& font, int width);

  // Line number laid out (lines.First() <= number <= lines.Last()), made now unless it is
  // kept. The reference stays valid until the layout is dropped.
  const TLaidLine& Of(qint64 number);
  qreal Height(qint64 number) { return Of(number).height; }

  // Drops every layout (the lines' shown text changed), or all but those of the lines
  // first to last.
  void Forget();
  void KeepOnly(qint64 first, qint64 last);

  // How many layouts were made so far, and how many are kept now.
  qint64 Made() const { return made_; }
  int Kept() const { return int(kept_.size()); }

 private:
  const TShownLines& lines_;
  QFont font_;
  int width_ = -1;
  std::unordered_map<qint64, std::unique_ptr<TLaidLine>> kept_;
  qint64 made_ = 0;
};
