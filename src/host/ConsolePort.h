#pragma once

#include <QString>
#include <functional>

#include "CodePage.h"
#include "HostPort.h"

class TAppendedLog;

// The headless host's front-end: every log line on standard output as UTF-8, one a line
// (the members' bytes decoded in their code page), and in the --log file when there is
// one; error boxes and failures as lines on standard error, "kelvane-host: " first. It
// shows no status, count, sound or name list.
class TConsolePort : public IHostPort {
 public:
  // peers: the members' code page. log may be null; it is not owned.
  TConsolePort(const TCodePage& peers, TAppendedLog* log);

  // While held, error boxes are not printed: the host's start reports its own failure
  // in one line instead.
  void HoldErrors(bool held) { errorsHeld_ = held; }

  // Runs (at most once) when the --log file cannot be written, with the line for
  // standard error; the host cannot keep its log and must end.
  std::function<void(const QString& line)> onLogFailure;

  void AddLogLine(const TLogLine& line) override;
  void ShowError(const char* text) override;
  void ShowFailure(const char* message) override;
  void SetStatus(TStatus) override {}
  void SetConnectionCount(int) override {}
  void Beep() override {}
  void NameAdded(int, const QByteArray&) override {}
  void NameRemoved(int) override {}
  void NamesCleared() override {}

 private:
  TCodePage peers_;
  TAppendedLog* log_;
  bool logFailed_ = false;
  bool errorsHeld_ = false;
};

// Writes text and a line end to standard error, "kelvane-host: " in front unless text
// begins with it.
void PrintHostError(const QString& text);
