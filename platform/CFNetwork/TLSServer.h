#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/Error.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace lumra {

// What a TLS server presents: its certificate chain (leaf first) and the leaf's private key, both
// PEM.
struct TLSIdentity {
  std::string certificateChainPEM;
  std::string privateKeyPEM;
};

// The server side of one TLS connection over an accepted non-blocking socket (OpenSSL 3, TLS 1.2
// and up). It asks no client certificate. Failures come back with the same statuses as
// TLSClient's. Not thread-safe: one thread drives it at a time.
class TLSServer {
 public:
  using Status = TLSClient::Status;
  using IOResult = TLSClient::IOResult;

  // A server for the socket fd presenting identity, within the versions and suites of options.
  // nullptr with error when the certificate or key cannot be read or do not match, or when the
  // options leave nothing to speak (errSSLBadConfiguration).
  static std::unique_ptr<TLSServer> create(int fd, const TLSIdentity& identity, Error* error,
                                           const TLSProtocolOptions& options = {});
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  Status handshake(Error* error);
  IOResult read(std::uint8_t* buffer, std::size_t length, Error* error);
  IOResult write(const std::uint8_t* buffer, std::size_t length, Error* error);
  bool hasPendingBytes() const;
  void shutdown();

 private:
  TLSServer() = default;
  // Whether the client's first record has yet to come whole; if so, the socket is set to turn
  // readable only once it has.
  bool awaitingFirstRecord();
  // Makes the session in ssl_; false with error when it cannot be.
  bool startSession(Error* error);
  // What a read or write before the handshake began answers.
  static IOResult notStarted(Error* error);

  std::shared_ptr<SSL_CTX> ctx_;
  TLSProtocolOptions options_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool firstRecordWhole_ = false;
};

}  // namespace lumra
