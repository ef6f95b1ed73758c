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
  const bool waiting = std::any_of(waiting_.begin(), waiting_.end(), [&](const Box& box) {
    return box.kind == kind && box.text == text;
  });
  if (waiting) return;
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
  const Box box = waiting_.front();
  waiting_.pop_front();
  showing_ = true;
  if (box.kind == Kind::Plain) {
    ModalBoxes().ShowPlainMessage(box.text);
  } else {
    ModalBoxes().ShowErrorBox(box.text);
  }
  showing_ = false;
  Post();
}
