/*
 * Creates and restyles child controls at fixed pixel positions, without layouts. Each new control
 * is owned by the parent passed in, so callers keep plain pointers and delete nothing.
 */
#include "Widgets.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->move(left, top);
  // No layout sizes the label, so it has to take the size of its text here.
  label->adjustSize();
  return label;
}

void SetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  // Without this the label would keep its old size and cut off a longer text.
  label->adjustSize();
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(place);
  return edit;
}

QFrame* NewPanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  return panel;
}

void SetTextColor(QWidget* widget, const QColor& color) {
  // Works on a copy of the widget's palette, so the other colour roles keep their values.
  QPalette colors = widget->palette();
  colors.setColor(QPalette::WindowText, color);
  widget->setPalette(colors);
}

QColor WindowTextColor() {
  return QApplication::palette().color(QPalette::WindowText);
}
