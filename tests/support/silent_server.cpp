/*
 * Provides loopback ports that either hang a client or refuse it. Both start from a socket bound
 * to a port the system picks; the server keeps it listening until destruction, while closed_port()
 * closes it and returns the number.
 */
#include "support/silent_server.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarrow::test_support {
namespace {

// A socket bound to a free port of 127.0.0.1; -1 on failure.
int bound_socket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(at.sin_port);
  return fd;
}

}  // namespace

SilentServer::SilentServer() {
  fd_ = bound_socket(port_);
  if (fd_ < 0 || ::listen(fd_, 16) != 0) ADD_FAILURE() << "cannot listen on loopback";
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

// The port was free a moment ago, but nothing reserves it after the close.
uint16_t closed_port() {
  uint16_t port = 0;
  const int fd = bound_socket(port);
  if (fd < 0) ADD_FAILURE() << "cannot bind on loopback";
  ::close(fd);
  return port;
}

}  // namespace quarrow::test_support
#endif
