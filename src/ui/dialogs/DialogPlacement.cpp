/*
 * Keeps one window's last position between showings; until Hiding() has run once, Showing()
 * centres the window instead.
 */
#include "DialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

void TDialogPlacement::Showing(QWidget* window) {
  if (last_) {
    window->move(*last_);
    return;
  }
  const QScreen* screen = window->parentWidget() ? window->parentWidget()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = window->frameGeometry().size();
  // A window 1000 pixels wide on an 800 pixel area would start 100 pixels too far left; max()
  // keeps its top left corner on the screen.
  window->move(std::max(area.left(), area.left() + (area.width() - frame.width()) / 2),
               std::max(area.top(), area.top() + (area.height() - frame.height()) / 2));
}

void TDialogPlacement::Hiding(QWidget* window) {
  last_ = window->pos();
}
