#pragma once

#include <QDialog>

#include "DialogPlacement.h"

class QLabel;
class QPushButton;

// The question asked before a mode switch closes an open side ("Warning!"). Shown
// modally it returns 1 for OK and 2 for Cancel or the close box. Neither button is a
// default or cancel button: Enter presses the focused one (Cancel when the dialog
// opens) and Esc does nothing. Centred on the screen the first time it is shown,
// afterwards where it was when last closed.
class TWarnDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TWarnDialog(QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label2;
  QPushButton* Button1;
  QPushButton* Button2;

  // Closing without a button (close box) answers as Cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool shownBefore_ = false;
  TDialogPlacement placement_;
};
