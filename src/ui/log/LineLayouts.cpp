/*
 * Wraps a numbered line's shown text into rows on first request and hands back the same result
 * until it is dropped. Of lays out with whatever font and width Fit stored last, so Fit has to
 * come first. Dropping a layout costs only the work of making it again.
 */
#include "LineLayouts.h"

#include <QFontMetricsF>
#include <algorithm>

#include "LogText.h"

TLineLayouts::TLineLayouts(const TShownLines& lines) : lines_(lines) {}

TLineLayouts::~TLineLayouts() = default;

void TLineLayouts::Fit(const QFont& font, int width) {
  width = std::max(1, width);
  // The width is raised to 1 before this comparison, so going from 0 to 1 drops nothing.
  if (width == width_ && font == font_) return;
  kept_.clear();
  font_ = font;
  width_ = width;
}

const TLaidLine& TLineLayouts::Of(qint64 number) {
  const auto found = kept_.find(number);
  if (found != kept_.end()) return *found->second;
  auto laid = std::make_unique<TLaidLine>();
  QTextLayout& layout = laid->layout;
  layout.setText(lines_.Text(number));
  layout.setFont(font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);  // drawing reuses the shaping
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width_);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  laid->height = height > 0 ? height : QFontMetricsF(font_).lineSpacing();
  ++made_;
  // Each layout sits behind a pointer, so references handed out earlier survive the map growing.
  return *kept_.emplace(number, std::move(laid)).first->second;
}

void TLineLayouts::Forget() {
  kept_.clear();
}

void TLineLayouts::KeepOnly(qint64 first, qint64 last) {
  std::erase_if(kept_, [first, last](const auto& entry) {
    return entry.first < first || entry.first > last;
  });
}
