#include "BoxQueue.h"

#include <QApplication>
#include <algorithm>

#include "Dialogs.h"

namespace {
// While another modal window is open, how often to look whether it has closed.
constexpr int kRetryMs = 100;
}  // namespace

TBoxQueue::TBoxQueue(QObject* parent) : QObject(parent) {
  next_.setSingleShot(true);
  connect(&next_, &QTimer::timeout, this, [this] { ShowNext(); });
}

void TBoxQueue::Queue(Kind kind, const QString& text) {
  auto same = [&](const Box& box) { return box.kind == kind && box.text == text; };
  // The same box again while it is on the screen or waiting adds nothing.
  if ((showing_ && same(shown_)) || std::any_of(waiting_.begin(), waiting_.end(), same)) return;
  waiting_.push_back({kind, text});
  Post();
}

void TBoxQueue::Post() {
  if (!showing_ && !waiting_.empty() && !next_.isActive()) next_.start(0);
}

void TBoxQueue::ShowNext() {
  if (showing_ || waiting_.empty()) return;
  if (QApplication::activeModalWidget() != nullptr) {
    next_.start(kRetryMs);  // shown once the other modal window has closed
    return;
  }
  shown_ = waiting_.front();
  waiting_.pop_front();
  showing_ = true;
  if (shown_.kind == Kind::Plain) {
    ModalBoxes().ShowPlainMessage(shown_.text);
  } else {
    ModalBoxes().ShowErrorBox(shown_.text);
  }
  showing_ = false;
  Post();
}
