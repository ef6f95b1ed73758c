/*
 * Opens the listening socket in the order socket, option, bind, listen, and either returns a
 * descriptor that the caller must close or throws with nothing left open.
 */
#include "Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ESocketError.h"

int OpenListeningSocket(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ESocketError::ApiFailure(errno, "socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const char* failed = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    failed = "bind";
  } else if (::listen(fd, SOMAXCONN) < 0) {
    failed = "listen";
  }
  if (failed != nullptr) {
    // Saved before close, which may overwrite errno and so hide why bind or listen failed.
    const int error = errno;
    ::close(fd);
    throw ESocketError::ApiFailure(error, failed);
  }
  return fd;
}
