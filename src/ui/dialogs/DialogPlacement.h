#pragma once

#include <QPoint>
#include <optional>

class QWidget;

// Where a modal window that is shown again and again appears: centred on the screen the
// first time, afterwards where it was when last closed. Call Showing() just before the
// window is shown and Hiding() when it hides.
class TDialogPlacement {
 public:
  void Showing(QWidget* window);
  void Hiding(QWidget* window);

 private:
  std::optional<QPoint> last_;
};
