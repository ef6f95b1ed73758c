/*
 * Paints the group box directly instead of through the style: two offset outlines give the etched
 * look, then a filled strip clears the frame behind the caption.
 */
#include "GroupFrame.h"

#include <QPainter>

TGroupFrame::TGroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void TGroupFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::Light));
  // Lies one pixel right of and below the darker outline, still inside the widget.
  painter.drawRect(frame.adjusted(1, 1, 0, 0));
  if (title().isEmpty()) return;
  const QRect caption(8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
  painter.fillRect(caption, palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
}
