#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"
#include "platform/Security/SecIdentity.h"

typedef struct ssl_st SSL;

namespace lumra {

// A PEM file of extra trusted root certificates, added to the system's (a test CA, a company CA).
inline constexpr SettingKey kTLSCAFileSetting{"tls.ca_file", "", false};
// Lets a request turn certificate checks off. Off by default: without it every connection
// validates the chain and the host name whatever the request asks.
inline constexpr SettingKey kTLSAllowInsecureSetting{"tls.allow_insecure", "0", false};

// What a stream's SSL settings ask for (kCFStreamPropertySSLSettings).
// The protocol versions and cipher suites one connection may use. Versions are wire numbers
// (0x0303 for TLS 1.2, 0x0304 for TLS 1.3; 0 leaves that end open) and TLS 1.2 stays the floor;
// cipher suites are their IANA numbers, and none keeps the library's own choice.
inline constexpr int kTLSWireVersion12 = 0x0303;
inline constexpr int kTLSWireVersion13 = 0x0304;

struct TLSProtocolOptions {
  int minVersion = 0;
  int maxVersion = 0;
  std::vector<std::uint16_t> cipherSuites;
};

// Narrows a session to options before its handshake; false with error when they leave nothing
// this library speaks.
bool ApplyTLSProtocolOptions(SSL* ssl, const TLSProtocolOptions& options, Error* error);

struct SSLSettings {
  bool validatesCertificateChain = true;
  bool allowsExpiredCertificates = false;
  bool allowsAnyRoot = false;
  // The name the certificate must carry: nullopt means the host connected to; an explicit
  // empty value (the platform's null peer name) asks for no name check.
  std::optional<std::string> peerName;
  // The identity presented when the server asks for a client certificate, and the further
  // certificates sent with it (kCFStreamSSLCertificates: the identity first, then these).
  SecIdentityRef clientIdentity;
  std::vector<SecCertificateRef> clientCertificates;
  TLSProtocolOptions protocol;

  // True when these settings ask for less than full validation.
  bool relaxesValidation() const {
    return !validatesCertificateChain || allowsExpiredCertificates || allowsAnyRoot ||
           (peerName && peerName->empty());
  }
};

// The client side of one TLS connection over a connected non-blocking socket (OpenSSL 3). It
// always sends SNI for host names and validates the peer against the system's roots plus the
// kTLSCAFileSetting file, including the host name. Relaxed settings are honoured only while
// kTLSAllowInsecureSetting is on. Failures come back in kCFErrorDomainOSStatus with the
// platform's SSL statuses (a reset as the lost-connection error). Not thread-safe: one thread
// drives it at a time.
class TLSClient {
 public:
  enum class Status { kDone, kWantRead, kWantWrite, kEOF, kError };
  struct IOResult {
    Status status;
    std::size_t bytes = 0;
  };

  // A client for the socket fd that will talk to host. nullptr with error when no TLS context
  // can be made (an unreadable CA file, for instance).
  static std::unique_ptr<TLSClient> create(int fd, const std::string& host,
                                           const SSLSettings& settings, Error* error);
  ~TLSClient();
  TLSClient(const TLSClient&) = delete;
  TLSClient& operator=(const TLSClient&) = delete;

  // Advances the handshake: kDone when finished, kWantRead / kWantWrite while it waits for the
  // socket, kError with error set when it failed (certificate refused, alert, reset).
  Status handshake(Error* error);
  // Reads decrypted bytes: kDone with bytes > 0, kEOF when the peer closed (also without
  // close_notify: the HTTP framing tells a cut body), kWant* or kError.
  IOResult read(std::uint8_t* buffer, std::size_t length, Error* error);
  // Writes: kDone with the bytes taken (possibly fewer), kWant* or kError.
  IOResult write(const std::uint8_t* buffer, std::size_t length, Error* error);
  // Decrypted bytes buffered inside the TLS layer, which the socket will not signal.
  bool hasPendingBytes() const;
  // Any bytes the TLS layer holds unread: decrypted, or read ahead from the socket.
  bool holdsUnreadBytes() const;
  // Sends close_notify without waiting for an answer.
  void shutdown();

 private:
  TLSClient() = default;
  Error mapFailure(int sslError, bool inHandshake);

  SSL* ssl_ = nullptr;
  // What the verify callback may forgive; set only when the insecure switch allowed it.
  std::unique_ptr<SSLSettings> relaxations_;
};

// The status mapping and the record I/O that the client and the server side share.
Error TLSFailureFromSSL(SSL* ssl, int sslError, bool inHandshake);
TLSClient::Status TLSSessionHandshake(SSL* ssl, bool server, Error* error);
TLSClient::IOResult TLSSessionRead(SSL* ssl, std::uint8_t* buffer, std::size_t length,
                                   Error* error);
TLSClient::IOResult TLSSessionWrite(SSL* ssl, const std::uint8_t* buffer, std::size_t length,
                                    Error* error);

}  // namespace lumra
