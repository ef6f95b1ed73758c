/*
 * Asks for a yes or no in a fixed-size modal dialog and reports the answer as the dialog's result,
 * 1 for OK and 2 for Cancel. Both buttons and the close box end in done(), which hides the window,
 * and hideEvent() then stores its position. The next showEvent() moves the window back to that
 * position.
 */
#include "WarnUnit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "WindowFont.h"

TWarnDialog::TWarnDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("WarnDialog"));
  setWindowTitle(QStringLiteral("Warning!"));
  setFont(WindowFont());
  setFixedSize(221, 149);

  Label1 = new QLabel(QStringLiteral("現在の接続が解除されます。"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(32, 24);
  Label1->adjustSize();
  Label2 = new QLabel(QStringLiteral("よろしいですか？"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->move(48, 48);
  Label2->adjustSize();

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

// QDialog calls this when the close box is clicked. The base version would return 0, a result that
// neither button gives.
void TWarnDialog::reject() {
  done(2);
}

void TWarnDialog::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
    // The active control at first; later the focus stays where the user left it.
    Button2->setFocus();
  } else {
    move(lastPosition_);
  }
  // The base handler centres a dialog that has not been moved yet, so the move() calls above must
  // come first.
  QDialog::showEvent(event);
}

void TWarnDialog::hideEvent(QHideEvent* event) {
  // pos() includes the window frame and move() expects it too, so the window does not creep
  // between showings.
  lastPosition_ = pos();
  QDialog::hideEvent(event);
}

void TWarnDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog would turn a plain Esc into reject(), so the key is stopped before it gets there.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();  // no cancel button: Esc does nothing
    return;
  }
  QDialog::keyPressEvent(event);
}
