#pragma once

#include <QString>
#include <optional>

#include "CodePage.h"
#include "LogLine.h"

// The --log file: every log line appended as it happens, in the format of the window's
// saved log (SavedLine: CR LF, the program's own texts in the system's code page, the
// peers' bytes unchanged). Each line is written whole with one call and nothing is kept
// back, so that the file holds every line as soon as it is logged.
class TAppendedLog {
 public:
  explicit TAppendedLog(QString path);
  ~TAppendedLog();
  TAppendedLog(const TAppendedLog&) = delete;
  TAppendedLog& operator=(const TAppendedLog&) = delete;

  // Opens the file for appending, making it when it is missing. The reason when it
  // cannot ("Permission denied", ...).
  std::optional<QString> Open();
  // Opens the path again and closes the file held until then (which a rotation has moved
  // away). On failure the old file stays in use and the reason is returned.
  std::optional<QString> Reopen();
  // Appends line; the reason when the write fails (the line may then be cut short).
  std::optional<QString> Append(const TLogLine& line);

  const QString& Path() const { return path_; }

 private:
  QString path_;
  int fd_ = -1;
  TCodePage system_{TEncoding::System};
};
