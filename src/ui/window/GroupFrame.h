#pragma once

#include <QGroupBox>

// A group box drawn as the design draws one: an etched frame whose top line runs
// through the middle of the caption, the caption in the box's window-text colour, so
// that controls placed inside keep their positions from the box's top-left corner.
class TGroupFrame : public QGroupBox {
  Q_OBJECT

 public:
  explicit TGroupFrame(const QString& title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
