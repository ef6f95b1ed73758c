// Loaded into the program by the benchmark (LD_PRELOAD) to tell when the main window has
// been shown: once the first paint of the main window (a QMainWindow) has been handled, it writes
// the monotonic clock in nanoseconds and a newline to the descriptor named by
// KELVANE_STARTUP_PROBE_FD. Without that variable it does nothing.

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(int fd) : fd_(fd) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (done_ || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!window->inherits("QMainWindow")) return false;
    done_ = true;
    // Reported once this paint and the rest of its round have been handled.
    QTimer::singleShot(0, [fd = fd_] {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
      const std::string text = std::to_string(ns) + "\n";
      (void)!::write(fd, text.data(), text.size());
    });
    return false;
  }

 private:
  int fd_;
  bool done_ = false;
};

void Install() {
  const char* fd = std::getenv("KELVANE_STARTUP_PROBE_FD");
  if (fd == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new FirstPaint(std::atoi(fd)));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
