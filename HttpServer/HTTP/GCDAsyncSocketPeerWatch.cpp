#include "HttpServer/HTTP/GCDAsyncSocketPeerWatch.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace lumra {

namespace {

// The kernel's record goes on past the C library's: its next fields, in the kernel's order.
struct GCDAsyncSocketTCPInfo {
  tcp_info base;
  std::uint64_t pacingRate;
  std::uint64_t maxPacingRate;
  std::uint64_t bytesAcked;
};
static_assert(offsetof(GCDAsyncSocketTCPInfo, pacingRate) == sizeof(tcp_info),
              "the kernel's fields follow the C library's without a gap");

}  // namespace

void GCDAsyncSocketPeerWatch::watch(int fd) {
  std::lock_guard lock(lock_);
  fd_ = fd;
  socketHolds_ = true;
  holds_ = 0;
  aborted_.reset();
  last_.reset();
  lookedAt_ = -std::numeric_limits<double>::infinity();
  acked_ = 0;
  taken_ = 0;
}

void GCDAsyncSocketPeerWatch::close(int fd) {
  std::lock_guard lock(lock_);
  if (fd_ != fd) {
    ::close(fd);
    return;
  }
  socketHolds_ = false;
  if (holds_ > 0) return;
  fd_ = -1;
  ::close(fd);
}

bool GCDAsyncSocketPeerWatch::hold() {
  std::lock_guard lock(lock_);
  if (fd_ < 0) return false;
  ++holds_;
  return true;
}

void GCDAsyncSocketPeerWatch::release() {
  std::lock_guard lock(lock_);
  if (holds_ == 0 || --holds_ > 0 || socketHolds_ || fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
}

std::optional<GCDAsyncSocketPeerWatch::Acknowledged> GCDAsyncSocketPeerWatch::acknowledgedNow() {
  std::lock_guard lock(lock_);
  if (aborted_) return aborted_;
  if (fd_ < 0) return std::nullopt;
  return acknowledged(fd_);
}

void GCDAsyncSocketPeerWatch::finishWriting() {
  std::lock_guard lock(lock_);
  if (fd_ >= 0 && !aborted_) ::shutdown(fd_, SHUT_WR);
}

void GCDAsyncSocketPeerWatch::abort() {
  std::lock_guard lock(lock_);
  abortLocked();
}

void GCDAsyncSocketPeerWatch::giveUp() {
  std::lock_guard lock(lock_);
  if (holds_ > 0) abortLocked();
}

void GCDAsyncSocketPeerWatch::abortLocked() {
  if (fd_ < 0 || aborted_) return;
  Acknowledged then = acknowledged(fd_).value_or(Acknowledged{});
  then.closed = true;
  aborted_ = then;
  // Dissolving the connection is the kernel's abort, on every descriptor of the socket at once:
  // the send queue goes and the peer is reset. A close would only send the queue on, then a FIN.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd_, &unspecified, sizeof unspecified);
}

std::size_t GCDAsyncSocketPeerWatch::peekUnread(std::uint8_t* buffer, std::size_t size) {
  std::lock_guard lock(lock_);
  if (fd_ < 0 || !socketHolds_ || size == 0) return 0;
  ssize_t n = ::recv(fd_, buffer, size, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<GCDAsyncSocketPeerTaking> GCDAsyncSocketPeerWatch::look(double now, double fade) {
  std::lock_guard lock(lock_);
  if (fd_ < 0 || !socketHolds_) return std::nullopt;
  if (now - lookedAt_ < kLookInterval && now >= lookedAt_) return last_;
  lookedAt_ = now;
  last_.reset();
  GCDAsyncSocketTCPInfo all{};
  const tcp_info& info = all.base;
  socklen_t length = sizeof all;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &all, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent) {
    return last_;
  }
  // Bytes go out only as the peer's window opens: a peer that stopped reading gets none, however
  // much waits for it.
  GCDAsyncSocketPeerTaking taking;
  taking.lastTook = now - info.tcpi_last_data_sent / 1000.0;
  // The send queue holds what is not sent yet and what the peer has not acknowledged.
  int queued = 0;
  taking.caughtUp = ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
  // What reached the peer, not what the server handed to its socket: a queue of megabytes is
  // written at once to a reader that takes a trickle.
  if (length >= sizeof all) {
    std::uint64_t acked = all.bytesAcked;
    taken_ = taken_ * std::exp(-std::max(0.0, now - takenAt_) / fade) +
             static_cast<double>(acked - std::min(acked, acked_));
    acked_ = acked;
    takenAt_ = now;
    taking.takenLately = taken_;
  }
  last_ = taking;
  return last_;
}

}  // namespace lumra

namespace lumra {

std::optional<GCDAsyncSocketPeerWatch::Acknowledged> GCDAsyncSocketPeerWatch::acknowledged(int fd) {
  GCDAsyncSocketTCPInfo all{};
  socklen_t length = sizeof all;
  int queued = 0;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &all, &length) != 0 ||
      length < sizeof all || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
    return std::nullopt;
  }
  Acknowledged answer;
  answer.acked = all.bytesAcked;
  // The send queue holds what is written and not acknowledged yet.
  answer.written = answer.acked + static_cast<std::uint64_t>(queued);
  answer.closed = all.base.tcpi_state == TCP_CLOSE;
  return answer;
}

}  // namespace lumra
