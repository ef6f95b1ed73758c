#pragma once

#include <exception>
#include <functional>

// The application's last line of defence: an exception that escapes an event handler
// is handed to one process-wide handler (the window installs its error box), and the
// program goes on with the next event.
using UnhandledExceptionHandler = std::function<void(const std::exception&)>;

// Installs the handler; returns the one it replaces. The default writes a warning.
UnhandledExceptionHandler SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);

// Shows the exception through the installed handler (which may run a nested event loop).
void ReportUnhandledException(const std::exception& error);

// Runs work; an exception that escapes it is reported instead of propagating.
template <class Work>
void RunGuarded(Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    ReportUnhandledException(error);
  }
}
