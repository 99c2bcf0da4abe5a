#pragma once
// Servers that do not answer, on loopback, for tests of what a run does
// while a connection is being opened (POSIX only).
//
// SilentServer listens and never accepts: the system completes a client's
// connection into the listen queue, and the client then waits for the
// server's first words forever. closed_port() is a port on which nothing
// listens, so that a connection is refused at once.
#ifndef _WIN32
#include <cstdint>

namespace quarrow::test_support {

class SilentServer {
 public:
  SilentServer();  // fails the test (ADD_FAILURE) when it cannot listen
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

uint16_t closed_port();

}  // namespace quarrow::test_support
#endif
