#include "RecordingWindow.h"

void RecordingWindow::ShowError(const char* text) {
  errors.append(text);
  if (onError) onError(text);
}
