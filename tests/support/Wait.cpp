/*
 * Keeps Qt's events flowing on the calling thread while a test waits for a condition or for time
 * to pass.
 */
#include "Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    // Asks once more, since the condition may have come true after the loop's check.
    if (timer.elapsed() > deadline.count()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Deferred deletions are sent explicitly because processEvents alone may leave them queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
  return true;
}

void SpinFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
}
