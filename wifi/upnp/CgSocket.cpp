/*
 * Wraps one socket descriptor for the UPnP stack: stream listeners, accepted and client
 * connections, UDP datagrams, and line reads over a buffer of its own. Each call reads the
 * descriptor once into a local, so shutdown() or close() from another thread wakes a blocked call
 * without that call switching to -1 halfway. receive and readLine share readBuffer_, so bytes that
 * readLine fetched past a line end are handed out by the next receive before anything new is read.
 * Send state (failure, stall start, time-out) stays for a server to inspect until close() resets
 * it.
 */
#include "wifi/upnp/CgSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

struct SocketAddrInfo {
  struct addrinfo* list = nullptr;
  ~SocketAddrInfo() {
    if (list) freeaddrinfo(list);
  }
};

// The service is always a port number, hence AI_NUMERICSERV. An empty host becomes null, which
// with AI_PASSIVE gives the wildcard address. The call fails when the lookup fails or yields no
// entry.
bool socketResolve(const std::string& host, int port, int socktype, bool passive,
                   SocketAddrInfo& out, int family = AF_UNSPEC) {
  struct addrinfo hints {};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_flags = (passive ? AI_PASSIVE : 0) | AI_NUMERICSERV;
  std::string service = std::to_string(port);
  return getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.list) ==
             0 &&
         out.list;
}

}  // namespace

std::string socketAddressText(const struct sockaddr* address, int* port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    if (port) *port = ntohs(in->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    if (port) *port = ntohs(in6->sin6_port);
  }
  return text;
}

CgSocket::~CgSocket() { close(); }

bool CgSocket::bind(int port, const std::string& address, bool bindToAddress, bool reuse) {
  int socktype = type_ == Type::stream ? SOCK_STREAM : SOCK_DGRAM;
  SocketAddrInfo info;
  if (!socketResolve(address, port, socktype, true, info)) return false;
  SocketAddrInfo wildcard;
  struct addrinfo* target = info.list;
  // Without bindToAddress the socket binds the wildcard address of the family the given address
  // resolved to, yet localAddress_ still records the given address.
  if (!bindToAddress) {
    if (!socketResolve("", port, socktype, true, wildcard, info.list->ai_family)) return false;
    target = wildcard.list;
  }
  close();
  shutDown_ = false;
  int fd = ::socket(target->ai_family, target->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  if (reuse) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (::bind(fd, target->ai_addr, target->ai_addrlen) != 0) {
    ::close(fd);
    return false;
  }
  struct sockaddr_storage bound {};
  socklen_t length = sizeof bound;
  // For port 0 the system picks one; getsockname reports the port actually bound, so localPort()
  // gives the real number.
  int boundPort = port;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length) == 0)
    socketAddressText(reinterpret_cast<struct sockaddr*>(&bound), &boundPort);
  fd_ = fd;
  localAddress_ = address;
  localPort_ = boundPort;
  return true;
}

bool CgSocket::listen() { return fd_ >= 0 && ::listen(fd_, 128) == 0; }

std::unique_ptr<CgSocket> CgSocket::accept() {
  int fd = fd_;
  if (fd < 0) return nullptr;
  struct sockaddr_storage peer {};
  socklen_t length = sizeof peer;
  // accept4 returns -1 once the listening socket is shut down or closed, and the caller gets null.
  int client = ::accept4(fd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (client < 0) return nullptr;
  auto socket = std::make_unique<CgSocket>(Type::stream);
  socket->fd_ = client;
  socket->remoteAddress_ = socketAddressText(reinterpret_cast<struct sockaddr*>(&peer));
  struct sockaddr_storage local {};
  length = sizeof local;
  if (getsockname(client, reinterpret_cast<struct sockaddr*>(&local), &length) == 0)
    socket->localAddress_ =
        socketAddressText(reinterpret_cast<struct sockaddr*>(&local), &socket->localPort_);
  return socket;
}

bool CgSocket::connect(const std::string& host, int port, int timeoutSeconds) {
  SocketAddrInfo info;
  if (!socketResolve(host, port, SOCK_STREAM, false, info)) return false;
  close();
  // The socket is nonblocking so that poll can bound the connect. It is made blocking again once
  // connected, and the same seconds then bound each receive and send.
  int fd = ::socket(info.list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int result = ::connect(fd, info.list->ai_addr, info.list->ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    struct pollfd p {
      fd, POLLOUT, 0
    };
    // Success needs poll to report writable and SO_ERROR to be 0; a time-out or refused connect
    // closes the descriptor and returns false.
    int ready = ::poll(&p, 1, timeoutSeconds * 1000);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      result = 0;
  }
  if (result != 0) {
    ::close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  setTimeout(timeoutSeconds);
  return true;
}

void CgSocket::setTimeout(int seconds) {
  if (fd_ < 0) return;
  struct timeval tv {};
  tv.tv_sec = seconds;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // sendAll measures stalls against this value itself, since its sends use MSG_DONTWAIT and never
  // block.
  sendTimeoutMs_ = seconds * 1000LL;
}

bool CgSocket::sendAll(std::string_view data) {
  int failures = 0;
  while (!data.empty()) {
    int fd = fd_;
    if (fd < 0) return false;
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer takes nothing for now. The time-out counts from the last byte it took, and
      // meanwhile a server making room can tell this connection from a busy one.
      std::int64_t now = steadyMilliseconds();
      std::int64_t none = 0;
      // Only the first refused attempt of a stall records its start, so the time-out runs from the
      // last accepted byte: with 10 s, a peer that stops reading at t=3 s fails the send at t=13
      // s.
      sendStalledSinceMs_.compare_exchange_strong(none, now);
      // With no time-out set, -1 makes poll wait for writability with no limit.
      int waitMs = -1;
      if (sendTimeoutMs_ > 0) {
        std::int64_t left = sendStalledSinceMs_ + sendTimeoutMs_ - now;
        if (left <= 0) {
          sendFailed_ = true;
          return false;
        }
        waitMs = static_cast<int>(left);
      }
      struct pollfd p {
        fd, POLLOUT, 0
      };
      // Writable, shut down, failed or timed out: the next round tells which.
      ::poll(&p, 1, waitMs);
      continue;
    }
    if (sent > 0) {
      sendStalledSinceMs_ = 0;
      data.remove_prefix(static_cast<std::size_t>(sent));
      failures = 0;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      // EPIPE or ECONNRESET mark the peer as gone, and the flag stays set once set; other errors
      // only fail the send.
      closedByPeer_ = closedByPeer_ || errno == EPIPE || errno == ECONNRESET;
      sendFailed_ = true;
      return false;
    }
    // send returning 0 ten times in a row, 20 ms apart, fails the send.
    if (++failures >= 10) {
      sendFailed_ = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void CgSocket::resetOnClose() {
  int fd = fd_;
  if (fd < 0) return;
  struct linger reset {
    1, 0
  };
  // A zero linger time makes the later close reset the connection and drop any queued data.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

ssize_t CgSocket::receive(char* buffer, std::size_t size) {
  // Bytes left over from readLine are served first, so mixing the two reads loses no data.
  if (readOffset_ < readBuffer_.size()) {
    std::size_t n = std::min(size, readBuffer_.size() - readOffset_);
    std::memcpy(buffer, readBuffer_.data() + readOffset_, n);
    readOffset_ += n;
    return static_cast<ssize_t>(n);
  }
  int fd = fd_;
  if (fd < 0) return -1;
  return receiveRaw(fd, buffer, size);
}

ssize_t CgSocket::receiveRaw(int fd, char* buffer, std::size_t size) {
  // With a deadline, each receive waits only for the time left: 2500 ms left sets 2 s and 500000
  // µs, and a deadline already passed fails without reading.
  if (deadlineMs_ > 0) {
    std::int64_t left = deadlineMs_ - steadyMilliseconds();
    if (left <= 0) return -1;
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(left / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  // Only a zero return or a reset marks the peer as closed; a time-out or other error does not.
  if (n == 0 || (n < 0 && errno == ECONNRESET)) closedByPeer_ = true;
  return n;
}

bool CgSocket::readLine(std::string& line, std::size_t maxLength, std::size_t discardLimit) {
  line.clear();
  std::size_t total = 0;
  while (true) {
    if (readOffset_ >= readBuffer_.size()) {
      readBuffer_.resize(4096);
      readOffset_ = 0;
      int fd = fd_;
      ssize_t n = fd >= 0 ? receiveRaw(fd, readBuffer_.data(), readBuffer_.size()) : -1;
      // A closed peer, time-out or error fails the read and drops any partial line.
      if (n <= 0) {
        readBuffer_.clear();
        return false;
      }
      readBuffer_.resize(static_cast<std::size_t>(n));
    }
    char c = readBuffer_[readOffset_++];
    if (c == '\n') break;
    // discardLimit counts every byte before the newline, kept or not, and fails the read when it
    // is passed; maxLength only truncates what is kept, so a long line is cut short but consumed
    // whole.
    if (++total > discardLimit) return false;
    if (line.size() < maxLength) line += c;
  }
  // "\r\n" and "\n" both end a line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

ssize_t CgSocket::sendDatagram(const std::string& host, int port, std::string_view data) {
  SocketAddrInfo info;
  if (!socketResolve(host, port, SOCK_DGRAM, false, info)) return -1;
  int fd = fd_;
  // With no open descriptor, a temporary socket of the target's family makes the send and is
  // closed right after it.
  bool own = fd < 0;
  if (own) fd = ::socket(info.list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Multicast sends on this socket go at most 4 hops.
  int on = 1, ttl = 4;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (info.list->ai_family == AF_INET)
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  else
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
  ssize_t sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, info.list->ai_addr,
                          info.list->ai_addrlen);
  if (own) ::close(fd);
  return sent;
}

bool CgSocket::receiveDatagram(CgDatagramPacket& packet, std::size_t maxBytes) {
  int fd = fd_;
  if (fd < 0) return false;
  std::string buffer(maxBytes, '\0');
  struct sockaddr_storage from {};
  socklen_t length = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<struct sockaddr*>(&from),
                   &length);
  } while (n < 0 && errno == EINTR);
  // A zero-length datagram is a datagram like any other; a shut-down socket also returns 0.
  if (n < 0 || (n == 0 && shutDown_)) return false;
  buffer.resize(static_cast<std::size_t>(n));
  packet.data = std::move(buffer);
  packet.localPort = localPort_;
  packet.remoteAddress =
      socketAddressText(reinterpret_cast<struct sockaddr*>(&from), &packet.remotePort);
  return true;
}

void CgSocket::shutdown() {
  shutDown_ = true;
  int fd = fd_;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CgSocket::close() {
  // shutDown_ is set first so that receiveDatagram reads a 0 return as the end. exchange(-1) hands
  // the descriptor to one caller only, so it is closed once.
  shutDown_ = true;
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  localAddress_.clear();
  localPort_ = -1;
  // State is cleared so that the object can bind or connect again from a clean start.
  sendFailed_ = false;
  sendTimeoutMs_ = 0;
  sendStalledSinceMs_ = 0;
  readBuffer_.clear();
  readOffset_ = 0;
}

}  // namespace lumra::upnp
