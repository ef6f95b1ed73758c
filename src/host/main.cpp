// kelvane-host: a Kelvane chat hosted without a window, for an always-on machine. The
// arguments (HostArguments.h), then the room (THeadlessHost) until SIGTERM or SIGINT.
// Status 0 after a signal, 2 when it cannot start, 1 when it cannot go on.

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "ConsolePort.h"
#include "HeadlessHost.h"
#include "HostArguments.h"
#include "ServiceNotify.h"
#include "SignalWatch.h"

int main(int argc, char** argv) {
  TSignalWatch::BlockSignals();   // before any thread: the signals come through the loop
  std::signal(SIGPIPE, SIG_IGN);  // a standard output that is gone does not end the host
  QCoreApplication application(argc, argv);

  const THostArguments arguments = ParseHostArguments(QCoreApplication::arguments());
  switch (arguments.outcome) {
    case THostArguments::Outcome::Print:
      std::fputs(arguments.text.toLocal8Bit().constData(), stdout);
      return 0;
    case THostArguments::Outcome::Fail:
      PrintHostError(arguments.text);
      return 2;
    case THostArguments::Outcome::Run:
      break;
  }

  THeadlessHost host(arguments.settings);
  if (const std::optional<QString> failure = host.Start()) {
    PrintHostError(*failure);
    return 2;
  }
  int status = 0;
  auto end = [&](int code) {
    status = code;
    ServiceNotify::Stopping();
    host.Stop();
    QCoreApplication::exit(code);
  };
  host.onFailure = [&](const QString& line) {
    PrintHostError(line);
    end(1);
  };
  const TSignalWatch signalWatch([&](int signal) {
    if (signal != SIGHUP) return end(0);
    if (const std::optional<QString> failure = host.ReopenLog()) {
      PrintHostError(*failure);
      end(1);
    }
  });

  const QString listening = QStringLiteral("listening on TCP port %1").arg(arguments.settings.port);
  PrintHostError(listening);
  ServiceNotify::Ready(listening);
  QCoreApplication::exec();
  return status;
}
