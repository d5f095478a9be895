#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace lumra::test {

// Binds the IPv4 socket fd to the loopback address `source` (any of 127.0.0.0/8) and connects it
// to the loopback port, so that one test can stand for several hosts; false when either fails (a
// non-blocking connect under way counts as started).
inline bool ConnectFrom(int fd, const std::string& source, std::uint16_t port) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS);
}

// A blocking IPv4 client connected to the loopback port from the loopback address `source`.
inline int ConnectClientFrom(const std::string& source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && !ConnectFrom(fd, source, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace lumra::test
