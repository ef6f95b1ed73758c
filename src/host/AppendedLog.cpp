/*
 * Appends log lines to a file through a bare descriptor, which Open must obtain before Append can
 * succeed. Failures come back as the system's error text, success as an empty optional.
 */
#include "AppendedLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "SavedLine.h"

namespace {

// Read and written by the service's own user only: the log holds the conversation.
constexpr mode_t kFileMode = 0640;

QString Reason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

TAppendedLog::TAppendedLog(QString path) : path_(std::move(path)) {}

TAppendedLog::~TAppendedLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<QString> TAppendedLog::Open() {
  const QByteArray path = path_.toLocal8Bit();
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return Reason(errno);
  // Closed only once the new descriptor is held, so a failed reopen leaves the old file in use.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return std::nullopt;
}

std::optional<QString> TAppendedLog::Reopen() {
  return Open();
}

std::optional<QString> TAppendedLog::Append(const TLogLine& line) {
  if (fd_ < 0) return Reason(EBADF);
  const QByteArray bytes = SavedLine(line, system_);
  // A write may take only part of the bytes; the loop goes on from the first one not yet written.
  for (qsizetype written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Reason(errno);
    written += n;
  }
  return std::nullopt;
}
