/*
 * Prints log lines to standard output and messages to standard error, both through WriteAll, and
 * copies each log line to the optional file until a write to that file fails.
 */
#include "ConsolePort.h"

#include <unistd.h>

#include <cerrno>

#include "AppendedLog.h"
#include "ShownLine.h"

namespace {

constexpr char kPrefix[] = "kelvane-host: ";

// All of bytes to fd; a stream that is gone (EPIPE: SIGPIPE is ignored) is given up.
void WriteAll(int fd, const QByteArray& bytes) {
  for (qsizetype written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, which would otherwise repeat without progress.
    if (n <= 0) return;
    written += n;
  }
}

}  // namespace

TConsolePort::TConsolePort(const TCodePage& peers, TAppendedLog* log) : peers_(peers), log_(log) {}

void TConsolePort::AddLogLine(const TLogLine& line) {
  WriteAll(STDOUT_FILENO, ShownLine(line, peers_).toUtf8() + '\n');
  if (log_ == nullptr || logFailed_) return;
  if (const std::optional<QString> reason = log_->Append(line)) {
    // Set before the handler runs, so that a line logged from within it neither tries the file nor
    // reports again.
    logFailed_ = true;
    if (onLogFailure) {
      onLogFailure(QStringLiteral("cannot write the log %1: %2").arg(log_->Path(), *reason));
    }
  }
}

void TConsolePort::ShowError(const char* text) {
  // Only error boxes are held back; ShowFailure prints regardless.
  if (errorsHeld_) return;
  PrintHostError(QStringLiteral("Error: ") + QString::fromUtf8(text));
}

void TConsolePort::ShowFailure(const char* message) {
  PrintHostError(QString::fromUtf8(message));
}

void PrintHostError(const QString& text) {
  QByteArray line = text.toUtf8();
  if (!line.startsWith(kPrefix)) line.prepend(kPrefix);
  WriteAll(STDERR_FILENO, line + '\n');
}
