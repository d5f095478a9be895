/*
 * Wraps one non-blocking socket for the read stream. startConnect and finishConnect open it,
 * startTLS and handshake optionally layer TLS on it, and read and write then go through TLS when
 * present or straight to the socket otherwise. Every call returns a Status instead of blocking;
 * kWantRead or kWantWrite tells the caller which readiness to wait for before calling again.
 * isAliveWhileIdle and close decide what happens to a parked connection.
 */
#include "platform/CFNetwork/HTTPClientConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CFNetwork/CFNetworkErrors.h"

namespace lumra {

namespace {

// Maps TLS results one to one; kError and any value not listed become kError.
HTTPClientConnection::Status FromTLS(TLSClient::Status s) {
  switch (s) {
    case TLSClient::Status::kDone:
      return HTTPClientConnection::Status::kDone;
    case TLSClient::Status::kWantRead:
      return HTTPClientConnection::Status::kWantRead;
    case TLSClient::Status::kWantWrite:
      return HTTPClientConnection::Status::kWantWrite;
    case TLSClient::Status::kEOF:
      return HTTPClientConnection::Status::kEOF;
    case TLSClient::Status::kError:
      break;
  }
  return HTTPClientConnection::Status::kError;
}

}  // namespace

HTTPClientConnection::HTTPClientConnection(std::string key) : key_(std::move(key)) {}

HTTPClientConnection::~HTTPClientConnection() { close(); }

HTTPClientConnection::Status HTTPClientConnection::startConnect(const sockaddr* address,
                                                                socklen_t length, Error* error) {
  // Drops any earlier socket first, so the same object can try the next resolved address after a
  // failed attempt.
  close();
  fd_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    SetError(error, CFNetworkErrorFromErrno(errno));
    return Status::kError;
  }
  int one = 1;
  // Requests are written in one go and wait for their answer: no point in delaying small ones.
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A connect may finish at once; otherwise EINPROGRESS means the result arrives when the socket
  // turns writable.
  if (::connect(fd_, address, length) == 0) return Status::kDone;
  if (errno == EINPROGRESS) return Status::kWantWrite;
  SetError(error, CFNetworkErrorFromErrno(errno));
  // A failed connect leaves fd_ at -1, so later calls see no socket.
  close();
  return Status::kError;
}

HTTPClientConnection::Status HTTPClientConnection::finishConnect(Error* error) {
  pollfd p{fd_, POLLOUT, 0};
  // The zero timeout makes this a check, not a wait: a socket that is not yet writable means the
  // connect is still under way.
  if (::poll(&p, 1, 0) == 0) return Status::kWantWrite;
  int err = 0;
  socklen_t len = sizeof err;
  // The socket's pending error is the connect's outcome; if it cannot be fetched, the errno from
  // getsockopt is reported instead.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) return Status::kDone;
  SetError(error, CFNetworkErrorFromErrno(err));
  return Status::kError;
}

bool HTTPClientConnection::startTLS(const std::string& host, const SSLSettings& settings,
                                    Error* error) {
  // TLS is built over the current fd_, so the connect must have finished first; a null result
  // leaves the connection plain.
  tls_ = TLSClient::create(fd_, host, settings, error);
  return tls_ != nullptr;
}

HTTPClientConnection::Status HTTPClientConnection::handshake(Error* error) {
  // Dereferences tls_ unchecked, so startTLS must have succeeded.
  return FromTLS(tls_->handshake(error));
}

HTTPClientConnection::IOResult HTTPClientConnection::read(std::uint8_t* buffer, std::size_t length,
                                                          Error* error) {
  if (tls_) {
    TLSClient::IOResult r = tls_->read(buffer, length, error);
    return {FromTLS(r.status), r.bytes};
  }
  while (true) {
    ssize_t n = ::recv(fd_, buffer, length, 0);
    if (n > 0) return {Status::kDone, static_cast<std::size_t>(n)};
    // recv returning 0 is the peer's orderly close.
    if (n == 0) return {Status::kEOF};
    // A signal interrupting recv is retried rather than reported.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::kWantRead};
    SetError(error, CFNetworkErrorFromErrno(errno));
    return {Status::kError};
  }
}

HTTPClientConnection::IOResult HTTPClientConnection::write(const std::uint8_t* buffer,
                                                           std::size_t length, Error* error) {
  if (tls_) {
    TLSClient::IOResult r = tls_->write(buffer, length, error);
    return {FromTLS(r.status), r.bytes};
  }
  while (true) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
    // would end the process.
    ssize_t n = ::send(fd_, buffer, length, MSG_NOSIGNAL);
    if (n >= 0) return {Status::kDone, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::kWantWrite};
    SetError(error, CFNetworkErrorFromErrno(errno));
    return {Status::kError};
  }
}

bool HTTPClientConnection::isAliveWhileIdle() const {
  // Bytes the TLS layer already holds count as unasked input, so such a connection is not reused.
  if (fd_ < 0 || (tls_ && tls_->holdsUnreadBytes())) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, 0);
  // Readable while idle means either the close (EOF) or bytes nobody asked for: neither leaves
  // the connection fit for a new exchange.
  return rc == 0;
}

void HTTPClientConnection::close() {
  if (tls_) {
    // close_notify goes out only while the socket is still open, and TLS is released before the
    // descriptor beneath it is closed.
    if (fd_ >= 0) tls_->shutdown();
    tls_.reset();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    // Resetting to -1 makes repeated close calls, including the destructor's, do nothing.
    fd_ = -1;
  }
}

}  // namespace lumra
