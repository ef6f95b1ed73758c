/*
 * Runs the warning question as a modal dialog whose result is 1 for OK and 2 for any other way of
 * closing it. The same object is meant to be shown repeatedly: showEvent() and hideEvent() hand
 * the window to placement_, which restores its last position, while the focus is set only once.
 */
#include "WarnUnit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "Widgets.h"
#include "WindowFont.h"

TWarnDialog::TWarnDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("WarnDialog"));
  setWindowTitle(QStringLiteral("Warning!"));
  setFont(WindowFont());
  setFixedSize(221, 149);

  Label1 = NewLabel(this, "Label1", QStringLiteral("現在の接続が解除されます。"), 32, 24);
  Label2 = NewLabel(this, "Label2", QStringLiteral("よろしいですか？"), 48, 48);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(24, 96, 75, 25);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(120, 96, 75, 25);
  for (QPushButton* button : {Button1, Button2}) {
    button->setDefault(false);
    button->setAutoDefault(true);  // Enter presses the button with the focus
  }
  connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
  setTabOrder(Button1, Button2);
}

// The close box arrives here through QDialog's close handling. Without the override exec() would
// return 0 instead of Cancel's 2.
void TWarnDialog::reject() {
  done(2);
}

void TWarnDialog::showEvent(QShowEvent* event) {
  // The active control at first; later the focus stays where the user left it.
  if (!std::exchange(shownBefore_, true)) Button2->setFocus();
  // Must run before the base handler, which would otherwise choose a position of its own for a
  // window not yet moved.
  placement_.Showing(this);
  QDialog::showEvent(event);
}

void TWarnDialog::hideEvent(QHideEvent* event) {
  placement_.Hiding(this);
  QDialog::hideEvent(event);
}

void TWarnDialog::keyPressEvent(QKeyEvent* event) {
  // Only Esc without modifiers is swallowed. Other keys go on to QDialog, which makes Enter press
  // the focused button.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();  // no cancel button: Esc does nothing
    return;
  }
  QDialog::keyPressEvent(event);
}
