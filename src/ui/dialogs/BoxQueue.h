#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

// The window's error boxes, one at a time. A box asked for is shown from the event loop
// after the event that asked for it has been handled, and only while no other modal
// window of the program is open; one asked for while another is open or waiting is shown
// after it, in order; a box whose text is already waiting, or on the screen, is not queued
// again. The boxes themselves run through ModalBoxes(), so tests answer them.
class TBoxQueue : public QObject {
 public:
  enum class Kind {
    Plain,  // the plain message dialog ("Error: " and a fixed text)
    Error,  // the application's default error box
  };

  explicit TBoxQueue(QObject* parent = nullptr);

  void Queue(Kind kind, const QString& text);
  // Boxes asked for and not yet shown.
  int Waiting() const { return int(waiting_.size()); }

 private:
  struct Box {
    Kind kind;
    QString text;
  };
  void Post();
  void ShowNext();

  std::deque<Box> waiting_;
  Box shown_;
  bool showing_ = false;
  QTimer next_;
};
