/*
 * Records the text before running onError, so the hook already finds it listed.
 */
#include "RecordingWindow.h"

void RecordingWindow::ShowError(const char* text) {
  errors.append(text);
  if (onError) onError(text);
}

void RecordingWindow::ShowFailure(const char* message) {
  failures.append(message);
  if (onError) onError(message);
}
