/*
 * Runs one restartable timer against the whole application's input: a key press, click, wheel
 * turn, input-method or touch event starts the wait again, and when it runs out the caret's flash
 * time becomes 0 until the next such input, or the destructor, puts the saved value back.
 */
#include "CaretRest.h"

#include <QApplication>
#include <QEvent>
#include <QTimerEvent>

TCaretRest::TCaretRest(std::chrono::milliseconds restAfter, QObject* parent)
    : QObject(parent), restAfter_(restAfter) {
  QCoreApplication::instance()->installEventFilter(this);
  rest_.start(int(restAfter_.count()), this);
}

TCaretRest::~TCaretRest() {
  if (resting_) QApplication::setCursorFlashTime(flashTime_);
}

bool TCaretRest::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
      Wake();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void TCaretRest::Wake() {
  if (resting_) {
    resting_ = false;
    QApplication::setCursorFlashTime(flashTime_);
  }
  rest_.start(int(restAfter_.count()), this);
}

void TCaretRest::timerEvent(QTimerEvent* event) {
  if (event->timerId() != rest_.timerId()) return QObject::timerEvent(event);
  rest_.stop();
  // Read at each expiry, so a flash time changed since the last rest is what comes back.
  flashTime_ = QApplication::cursorFlashTime();
  if (flashTime_ <= 0) return;  // the desktop's caret does not blink
  resting_ = true;
  QApplication::setCursorFlashTime(0);
}
