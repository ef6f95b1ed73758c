#include "SendProgress.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

void TSendProgress::Reset(std::chrono::milliseconds now) {
  waiting_ = 0;
  acknowledged_ = 0;
  movedAt_ = now;
}

std::chrono::milliseconds TSendProgress::Stalled(int fd, qint64 buffered,
                                                 std::chrono::milliseconds now) {
  int queued = 0;  // the system's: unsent, and sent but not acknowledged
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0) queued = 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  const bool counted =
      fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      length >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked;
  const qint64 waiting = buffered + queued;
  // Without the system's count of acknowledged bytes (a kernel before 4.2), fewer bytes
  // waiting than at the last look is the sign of a peer that takes them.
  const bool moved = counted ? info.tcpi_bytes_acked != acknowledged_ : waiting < waiting_;
  if (waiting == 0 || moved) movedAt_ = now;
  if (counted) acknowledged_ = info.tcpi_bytes_acked;
  waiting_ = waiting;
  return now - movedAt_;
}
