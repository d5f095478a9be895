#include "HttpServer/HTTP/GCDAsyncSocketPeerWatch.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace lumra {

void GCDAsyncSocketPeerWatch::watch(int fd) {
  std::lock_guard lock(lock_);
  fd_ = fd;
  last_.reset();
  lookedAt_ = -std::numeric_limits<double>::infinity();
}

void GCDAsyncSocketPeerWatch::close(int fd) {
  std::lock_guard lock(lock_);
  if (fd_ == fd) fd_ = -1;
  ::close(fd);
}

std::optional<GCDAsyncSocketPeerTaking> GCDAsyncSocketPeerWatch::look(double now) {
  std::lock_guard lock(lock_);
  if (fd_ < 0) return std::nullopt;
  if (now - lookedAt_ < kLookInterval && now >= lookedAt_) return last_;
  lookedAt_ = now;
  last_.reset();
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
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
  last_ = taking;
  return last_;
}

}  // namespace lumra
