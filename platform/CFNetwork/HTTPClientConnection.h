#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// One client connection: a non-blocking TCP socket, optionally with TLS on top. It moves bytes
// and knows whether it may be reused; the HTTP exchange on it belongs to the read stream. Not
// thread-safe: its user serialises calls.
class HTTPClientConnection {
 public:
  enum class Status { kDone, kWantRead, kWantWrite, kEOF, kError };
  struct IOResult {
    Status status;
    std::size_t bytes = 0;
  };

  // key names what the connection reaches (scheme, host, port, proxy, TLS choices): only a
  // request with the same key may reuse it.
  explicit HTTPClientConnection(std::string key);
  ~HTTPClientConnection();
  HTTPClientConnection(const HTTPClientConnection&) = delete;
  HTTPClientConnection& operator=(const HTTPClientConnection&) = delete;

  const std::string& key() const { return key_; }
  int fd() const { return fd_; }

  // Starts a non-blocking connect to address: kDone when connected at once, kWantWrite while in
  // progress (call finishConnect when the socket is writable), kError with error.
  Status startConnect(const sockaddr* address, socklen_t length, Error* error);
  // The outcome of a connect in progress: kDone, kError, or kWantWrite while it is still
  // under way.
  Status finishConnect(Error* error);
  // Puts TLS over the connected socket; then handshake until kDone.
  bool startTLS(const std::string& host, const SSLSettings& settings, Error* error);
  Status handshake(Error* error);
  bool isTLS() const { return tls_ != nullptr; }

  IOResult read(std::uint8_t* buffer, std::size_t length, Error* error);
  IOResult write(const std::uint8_t* buffer, std::size_t length, Error* error);
  // Bytes already received and decrypted that the socket will not signal again.
  bool hasBufferedInput() const { return tls_ && tls_->hasPendingBytes(); }

  // For an idle kept-alive connection: true while the peer has neither closed it nor sent
  // anything unasked. Does not block.
  bool isAliveWhileIdle() const;

  // True once the connection carried an exchange and was handed on for another one.
  bool wasReused() const { return reused_; }
  void markReused() { reused_ = true; }

  // Closes the socket (sending close_notify first on TLS). Idempotent.
  void close();

 private:
  std::string key_;
  int fd_ = -1;
  std::unique_ptr<TLSClient> tls_;
  bool reused_ = false;
};

}  // namespace lumra
