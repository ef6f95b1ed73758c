#include "Transmission.h"

// The kernel's own header: the C library's copy of struct tcp_info lacks the bytes not
// yet sent (tcpi_notsent_bytes, Linux 4.6).
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace {
constexpr int kTcpClose = 7;  // the kernel's TCP_CLOSE state, which its user header lacks
}  // namespace

bool TTransmission::Read(int fd, TTransmission& state) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  state.closed = info.tcpi_state == kTcpClose;
  state.resends = info.tcpi_total_retrans;
  state.sinceLastAck = std::chrono::milliseconds(info.tcpi_last_ack_recv);
  constexpr socklen_t kWithNotSent =
      offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes;
  if (length >= kWithNotSent) {
    // In flight (sent, not acknowledged) and not yet sent.
    state.acknowledged = info.tcpi_unacked == 0 && info.tcpi_notsent_bytes == 0;
    return true;
  }
  // An older system: the bytes not yet acknowledged, sent or not, asked apart.
  int unacknowledged = 0;
  if (::ioctl(fd, TIOCOUTQ, &unacknowledged) != 0) return false;
  state.acknowledged = unacknowledged == 0;
  return true;
}
