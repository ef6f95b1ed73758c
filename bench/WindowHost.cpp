// The real main window as the benchmark's host: see HostProcess.h (RunWindow).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "ControlChannel.h"
#include "CountingBoxes.h"
#include "Dialogs.h"
#include "HostProcess.h"
#include "MainUnit.h"
#include "UnhandledException.h"

namespace {

// Whether a socket listens on `port`: binding it then fails even with SO_REUSEADDR. Asks
// the system rather than the window, whose insides are not the benchmark's to know.
bool Listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool taken =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

}  // namespace

namespace BenchHost {

int RunWindow(std::uint16_t port, int controlFd) {
  // The window is drawn as on a desktop, into memory.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "relay_bench-window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  CountingBoxes boxes;
  // As the program's entry does: a failure that escapes a handler (a reset connection,
  // for one) goes to the application's error box, here counted.
  SetUnhandledExceptionHandler(ShowApplicationError);

  auto form = std::make_unique<TForm1>(port);
  form->show();
  // As a person switches it: the radio button's own handler opens the server.
  form->ServerMode->setChecked(true);
  QApplication::processEvents();
  if (!form->ServerMode->isChecked() || !Listening(port)) {
    std::fprintf(stderr, "the window did not start hosting (%d boxes)\n", boxes.Count());
    return 1;
  }

  BenchControl::QtChannel control(
      app, controlFd, [&boxes](const std::string& command) -> std::optional<std::string> {
        if (command != "boxes") return std::nullopt;
        return "boxes " + std::to_string(boxes.Count()) + "\n";
      });
  control.Ready();
  const int status = app.exec();
  form.reset();
  return status;
}

}  // namespace BenchHost
