#include "UnhandledException.h"

#include <QtGlobal>
#include <utility>

namespace {
UnhandledExceptionHandler& Handler() {
  static UnhandledExceptionHandler handler = [](const std::exception& error) {
    qWarning("%s", error.what());
  };
  return handler;
}
}  // namespace

UnhandledExceptionHandler SetUnhandledExceptionHandler(UnhandledExceptionHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void ReportUnhandledException(const std::exception& error) {
  // A copy, so that a handler that replaces itself while running stays alive.
  UnhandledExceptionHandler handler = Handler();
  if (handler) handler(error);
}
