#pragma once

#include <QBasicTimer>
#include <QObject>
#include <chrono>

// The text caret blinks while someone uses the program and rests, shown steadily, once
// nobody has pressed a key, clicked or scrolled in it for a while, as the desktops' own
// text fields do (GNOME's after 10 s). A chat window is open all day: a blinking caret
// would wake the machine twice a second for nothing. While one lives it watches the whole
// application's input; the desktop's blink comes back with the next input and when it goes.
class TCaretRest : public QObject {
 public:
  static constexpr std::chrono::milliseconds kRestAfter{10'000};

  explicit TCaretRest(std::chrono::milliseconds restAfter = kRestAfter, QObject* parent = nullptr);
  ~TCaretRest() override;
  bool Resting() const { return resting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void Wake();

  std::chrono::milliseconds restAfter_;
  QBasicTimer rest_;
  bool resting_ = false;
  int flashTime_ = 0;  // the desktop's, kept while the caret rests
};
