/*
 * Gives the read stream a byte pipe over one non-blocking TCP socket, with optional TLS. The
 * socket is opened by startConnect and settled by finishConnect; TLS is added by startTLS and
 * driven by handshake; then read and write carry the bytes. Each call reports kDone, kWantRead,
 * kWantWrite, kEOF or kError rather than blocking, and the caller waits for the matching readiness
 * before repeating it. The destructor closes whatever is still open.
 */
#include "platform/CFNetwork/HTTPConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CFNetwork/CFNetworkErrors.h"

namespace lumra {

namespace {

// Each TLS status has a matching connection status; kError, and anything outside the listed
// values, ends as kError.
HTTPConnection::Status FromTLS(TLSClient::Status s) {
  switch (s) {
    case TLSClient::Status::kDone:
      return HTTPConnection::Status::kDone;
    case TLSClient::Status::kWantRead:
      return HTTPConnection::Status::kWantRead;
    case TLSClient::Status::kWantWrite:
      return HTTPConnection::Status::kWantWrite;
    case TLSClient::Status::kEOF:
      return HTTPConnection::Status::kEOF;
    case TLSClient::Status::kError:
      break;
  }
  return HTTPConnection::Status::kError;
}

}  // namespace

HTTPConnection::HTTPConnection(std::string key) : key_(std::move(key)) {}

HTTPConnection::~HTTPConnection() { close(); }

HTTPConnection::Status HTTPConnection::startConnect(const sockaddr* address, socklen_t length,
                                                    Error* error) {
  // Starting over closes any socket left from an earlier attempt.
  close();
  // The flags make the socket non-blocking and keep it out of child processes from the moment it
  // is created, with no separate fcntl call.
  fd_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    SetError(error, CFNetworkErrorFromErrno(errno));
    return Status::kError;
  }
  int one = 1;
  // Requests are written in one go and wait for their answer: no point in delaying small ones.
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, address, length) == 0) return Status::kDone;
  // EINPROGRESS is the normal answer of a non-blocking connect; any other errno ends the attempt
  // here.
  if (errno == EINPROGRESS) return Status::kWantWrite;
  SetError(error, CFNetworkErrorFromErrno(errno));
  close();
  return Status::kError;
}

HTTPConnection::Status HTTPConnection::finishConnect(Error* error) {
  pollfd p{fd_, POLLOUT, 0};
  // Polls with timeout 0: no POLLOUT yet means the caller should wait for writability and call
  // again.
  if (::poll(&p, 1, 0) == 0) return Status::kWantWrite;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  // SO_ERROR 0 after writability means the connect succeeded; a refused or unreachable connect
  // surfaces here as its errno, mapped by CFNetworkErrorFromErrno.
  if (err == 0) return Status::kDone;
  SetError(error, CFNetworkErrorFromErrno(err));
  return Status::kError;
}

bool HTTPConnection::startTLS(const std::string& host, const SSLSettings& settings, Error* error) {
  tls_ = TLSClient::create(fd_, host, settings, error);
  return tls_ != nullptr;
}

HTTPConnection::Status HTTPConnection::handshake(Error* error) {
  // Requires a successful startTLS, since tls_ is dereferenced without a check.
  return FromTLS(tls_->handshake(error));
}

HTTPConnection::IOResult HTTPConnection::read(std::uint8_t* buffer, std::size_t length,
                                              Error* error) {
  if (tls_) {
    TLSClient::IOResult r = tls_->read(buffer, length, error);
    return {FromTLS(r.status), r.bytes};
  }
  while (true) {
    ssize_t n = ::recv(fd_, buffer, length, 0);
    if (n > 0) return {Status::kDone, static_cast<std::size_t>(n)};
    // Zero from recv is the peer closing the connection.
    if (n == 0) return {Status::kEOF};
    if (errno == EINTR) continue;
    // No data yet on the non-blocking socket, so the caller waits for readability.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::kWantRead};
    SetError(error, CFNetworkErrorFromErrno(errno));
    return {Status::kError};
  }
}

HTTPConnection::IOResult HTTPConnection::write(const std::uint8_t* buffer, std::size_t length,
                                               Error* error) {
  if (tls_) {
    TLSClient::IOResult r = tls_->write(buffer, length, error);
    return {FromTLS(r.status), r.bytes};
  }
  while (true) {
    // A short send is still kDone, carrying the smaller count, so the caller must resend the rest;
    // MSG_NOSIGNAL makes a closed peer an EPIPE error rather than a signal.
    ssize_t n = ::send(fd_, buffer, length, MSG_NOSIGNAL);
    if (n >= 0) return {Status::kDone, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::kWantWrite};
    SetError(error, CFNetworkErrorFromErrno(errno));
    return {Status::kError};
  }
}

bool HTTPConnection::isAliveWhileIdle() const {
  // Input already buffered makes the connection unfit for reuse, just as unasked bytes on the
  // socket would.
  if (fd_ < 0 || hasBufferedInput()) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, 0);
  // Readable while idle means either the close (EOF) or bytes nobody asked for: neither leaves
  // the connection fit for a new exchange.
  return rc == 0;
}

void HTTPConnection::close() {
  if (tls_) {
    // Sends the TLS shutdown only while the socket exists, then frees TLS before closing the
    // descriptor.
    if (fd_ >= 0) tls_->shutdown();
    tls_.reset();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace lumra
