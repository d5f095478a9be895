#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "tests/support/EventLog.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/ScopedDescriptorLimit.h"

namespace lumra::test {

// A socket delegate that logs every callback as text ("read 10 <bytes>", "write 21",
// "disconnect 7", ...) and keeps the accepted children alive.
class RecordingSocketDelegate : public GCDAsyncSocketDelegate {
 public:
  void socketDidAcceptNewSocket(const std::shared_ptr<GCDAsyncSocket>&,
                                const std::shared_ptr<GCDAsyncSocket>& child) override {
    {
      std::lock_guard lock(mutex);
      children.push_back(child);
    }
    log.add("accept");
  }
  void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>&, const Data& data,
                                long tag) override {
    log.add("read " + std::to_string(tag) + " " + std::string(data.begin(), data.end()));
  }
  void socketDidReadPartialDataOfLengthTag(const std::shared_ptr<GCDAsyncSocket>&,
                                           std::size_t length, long tag) override {
    log.add("partial " + std::to_string(tag) + " " + std::to_string(length));
  }
  void socketDidWriteDataWithTag(const std::shared_ptr<GCDAsyncSocket>&, long tag) override {
    log.add("write " + std::to_string(tag));
  }
  std::optional<double> socketShouldTimeoutReadWithTagElapsedBytesDone(
      const std::shared_ptr<GCDAsyncSocket>&, long tag, double elapsed, std::size_t) override {
    log.add("timeout? " + std::to_string(static_cast<int>(elapsed)));
    std::lock_guard lock(mutex);
    if (extensions.empty()) return std::nullopt;
    double next = extensions.front();
    extensions.erase(extensions.begin());
    return next;
  }
  void socketDidConnectToHostPort(const std::shared_ptr<GCDAsyncSocket>&, const std::string&,
                                  std::uint16_t) override {
    log.add("connect");
  }
  void socketDidSecure(const std::shared_ptr<GCDAsyncSocket>&) override { log.add("secure"); }
  void socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>&,
                                    const std::optional<Error>& error) override {
    log.add("disconnect " + (error ? std::to_string(error->code) : std::string("nil")));
  }

  std::shared_ptr<GCDAsyncSocket> child(std::size_t i = 0) {
    std::lock_guard lock(mutex);
    return i < children.size() ? children[i] : nullptr;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : log.events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  bool waitFor(const std::string& prefix, std::size_t n = 1, double seconds = 30) {
    return runUntil([&] { return count(prefix) >= n; }, seconds);
  }

  EventLog log;
  std::mutex mutex;
  std::vector<std::shared_ptr<GCDAsyncSocket>> children;
  std::vector<double> extensions;
};

// A blocking client socket connected to host:port.
inline int ConnectClient(std::uint16_t port, bool ipv6 = false) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// This process's end of `clientFd`'s connection (a socket the server here accepted), or -1
// while no such socket is open.
inline int ServerEndOf(int clientFd) {
  sockaddr_storage client{};
  socklen_t clientLength = sizeof client;
  if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0) {
    return -1;
  }
  for (int fd : OpenDescriptors()) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (fd != clientFd && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peerLength == clientLength && std::memcmp(&peer, &client, clientLength) == 0) {
      return fd;
    }
  }
  return -1;
}

// Whether this process's end of `clientFd`'s connection has read all the client sent so far: an
// accepted socket counts what it has moved only once read, and on a busy machine it may not have
// been yet. False while no such socket is open.
inline bool ServerEndHasReadAll(int clientFd) {
  int fd = ServerEndOf(clientFd);
  int unread = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

// True when the peer closed within `milliseconds` of quiet; bytes still coming (the rest of a
// reply) are skipped.
inline bool ClosedByPeer(int fd, int milliseconds = 30000) {
  char buffer[4096];
  for (int i = 0; i < 1000; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

inline void SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace lumra::test
