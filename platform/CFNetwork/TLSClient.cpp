/*
 * Wraps an OpenSSL client session on a socket that is already connected. create builds the SSL
 * object from a context cached per extra CA file, then applies protocol and cipher limits, the
 * server name, the client certificate and verification. The caller then drives handshake, read,
 * write and shutdown, each mapping OpenSSL's outcome to a Status plus a CFNetwork SSL error
 * through TLSFailureFromSSL. Relaxed verification reaches VerifyCallback through ex-data that
 * points at a copy owned by the client.
 */
#include "platform/CFNetwork/TLSClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

using ContextPtr = std::shared_ptr<SSL_CTX>;

// Room for a few full records per read.
constexpr std::size_t kReadAheadBuffer = 64 * 1024;

// One context per extra CA file: loading the roots is the costly part, the per-connection
// choices live on the SSL object.
ContextPtr ContextForCAFile(const std::string& caFile, Error* error) {
  static std::mutex mutex;
  static NoDestructor<std::map<std::string, ContextPtr>> contextsHolder;
  auto& contexts = *contextsHolder;
  std::lock_guard<std::mutex> lock(mutex);
  // A context is created once per CA file path and shared by every later session; a failed
  // creation is not cached, so the next call tries again.
  if (auto it = contexts.find(caFile); it != contexts.end()) return it->second;

  ContextPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) {
    SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to create a TLS context."));
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Partial writes let SSL_write_ex report fewer bytes than asked; a moving write buffer lets a
  // retried write pass a different pointer for the same data.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A large reply arrives as hundreds of records: reading ahead fetches several per system call
  // rather than each record's header and body apart. What stays read ahead is part of a record
  // whose rest the socket will announce, or bytes after a finished reply (holdsUnreadBytes).
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), kReadAheadBuffer);
  // Servers that close without close_notify are common; the HTTP framing tells a cut body.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The system roots are always loaded; an empty path adds no file and is the cache key of the
  // default context.
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
    ERR_clear_error();
    SetError(error,
             CFNetworkSSLError(errSSLInternal, "The trusted certificate file could not be read."));
    return nullptr;
  }
  contexts.emplace(caFile, ctx);
  return ctx;
}

int RelaxationsIndex() {
  // Allocated once, so every session keeps its relaxations in the same ex-data slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Forgives the failures that the insecure switch allowed the request to forgive.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  // Chains that verify pass untouched; only failures are considered, and with no relaxations
  // attached every failure stands.
  if (preverifyOk) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* relax =
      ssl ? static_cast<const SSLSettings*>(SSL_get_ex_data(ssl, RelaxationsIndex())) : nullptr;
  if (!relax) return 0;
  switch (X509_STORE_CTX_get_error(store)) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return relax->allowsExpiredCertificates ? 1 : 0;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return relax->allowsAnyRoot ? 1 : 0;
    // Any error not listed, such as a host name mismatch, is never forgiven.
    default:
      return 0;
  }
}

bool IsIPLiteral(const std::string& host) {
  // The buffer is sized for the larger IPv6 form; the parsed bytes are thrown away.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool ApplyTLSProtocolOptions(SSL* ssl, const TLSProtocolOptions& options, Error* error) {
  auto refuse = [error](const char* why) {
    ERR_clear_error();
    SetError(error, CFNetworkSSLError(errSSLBadConfiguration, why));
    return false;
  };
  // The floor is TLS 1.2 whatever is asked: a minVersion of 0 or 1.0 becomes 1.2, and a maxVersion
  // of 0 means no ceiling.
  int lowest = std::max(options.minVersion, TLS1_2_VERSION);
  int highest = options.maxVersion;
  if (options.maxVersion != 0 && options.maxVersion < TLS1_2_VERSION) {
    return refuse("The protocol range holds no version this library speaks.");
  }
  if (!options.cipherSuites.empty()) {
    // The suites asked for that this library knows, by the list each protocol generation reads.
    std::string tls12Suites;
    std::string tls13Suites;
    for (std::uint16_t id : options.cipherSuites) {
      // Suite numbers are looked up by their two wire bytes, high byte first.
      const unsigned char wire[2] = {static_cast<unsigned char>(id >> 8),
                                     static_cast<unsigned char>(id & 0xFF)};
      const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, wire);
      if (!cipher) continue;
      // Ids whose high byte is 0x13 go to the TLS 1.3 list, which is set separately from earlier
      // suites: 0x1301 goes to tls13Suites, 0xC02F to tls12Suites. Unknown ids are skipped
      // silently.
      std::string& list = (id >> 8) == 0x13 ? tls13Suites : tls12Suites;
      if (!list.empty()) list += ':';
      list += SSL_CIPHER_get_name(cipher);
    }
    if (tls12Suites.empty() && tls13Suites.empty()) {
      return refuse("None of the cipher suites asked for is available.");
    }
    // A generation left without suites is left out of the range.
    if (tls12Suites.empty()) lowest = std::max(lowest, TLS1_3_VERSION);
    // Likewise, a ceiling of 0 or above 1.2 is capped at 1.2 when no TLS 1.3 suite survived.
    if (tls13Suites.empty() && (highest == 0 || highest > TLS1_2_VERSION)) highest = TLS1_2_VERSION;
    // The 1.3 list is set even when empty, which turns off every 1.3 suite for this session; an
    // empty older list leaves that list at its default.
    if ((!tls12Suites.empty() && SSL_set_cipher_list(ssl, tls12Suites.c_str()) != 1) ||
        SSL_set_ciphersuites(ssl, tls13Suites.c_str()) != 1) {
      return refuse("The cipher suites asked for could not be set.");
    }
  }
  // For example, maxVersion 1.2 with only TLS 1.3 suites leaves lowest 1.3 above highest 1.2, and
  // is refused.
  if (highest != 0 && lowest > highest) {
    return refuse("The protocol range and cipher suites leave nothing to speak.");
  }
  if (SSL_set_min_proto_version(ssl, lowest) != 1 ||
      (highest != 0 && SSL_set_max_proto_version(ssl, highest) != 1)) {
    return refuse("The protocol range could not be set.");
  }
  return true;
}

std::unique_ptr<TLSClient> TLSClient::create(int fd, const std::string& host,
                                             const SSLSettings& settings, Error* error) {
  // The context depends only on the global CA-file setting, not on the request.
  ContextPtr ctx = ContextForCAFile(Settings::value(kTLSCAFileSetting), error);
  if (!ctx) return nullptr;
  std::unique_ptr<TLSClient> client(new TLSClient());
  client->ssl_ = SSL_new(ctx.get());
  // An early return frees any SSL object already made, through TLSClient's destructor run by the
  // unique_ptr.
  if (!client->ssl_ || SSL_set_fd(client->ssl_, fd) != 1) {
    SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to start a TLS session."));
    return nullptr;
  }
  SSL* ssl = client->ssl_;
  if (!ApplyTLSProtocolOptions(ssl, settings.protocol, error)) return nullptr;
  // SNI is sent only for names; IP literals carry no server name.
  if (!IsIPLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (settings.clientIdentity) {
    // Presented when the server asks for a certificate, with the certificates that lead from it
    // to a root the server trusts.
    const SecIdentity& identity = *settings.clientIdentity;
    bool ok = SSL_use_certificate(ssl, identity.certificate()->x509()) == 1 &&
              SSL_use_PrivateKey(ssl, identity.privateKey()) == 1 &&
              SSL_check_private_key(ssl) == 1;
    for (const SecCertificateRef& certificate : settings.clientCertificates) {
      // Once ok is false, the remaining certificates are skipped; a null certificate fails the
      // whole identity.
      ok = ok && certificate && SSL_add1_chain_cert(ssl, certificate->x509()) == 1;
    }
    if (!ok) {
      ERR_clear_error();
      SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to use the client certificate."));
      return nullptr;
    }
  }

  bool insecureAllowed = Settings::boolValue(kTLSAllowInsecureSetting);
  // Without the insecure setting, the request's relaxations are replaced by default SSLSettings.
  SSLSettings effective = insecureAllowed ? settings : SSLSettings{};
  if (!insecureAllowed && settings.peerName && !settings.peerName->empty()) {
    // Naming another peer is no relaxation: that name is still checked.
    effective.peerName = settings.peerName;
  }
  if (!effective.validatesCertificateChain) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    // With chain validation off, no peer name is set either, so the peer is not checked at all.
    return client;
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyCallback);
  if (effective.allowsExpiredCertificates || effective.allowsAnyRoot) {
    // The copy is owned by the client, so the ex-data pointer stays valid as long as the SSL
    // object; sessions without relaxations leave the slot empty.
    client->relaxations_ = std::make_unique<SSLSettings>(effective);
    SSL_set_ex_data(ssl, RelaxationsIndex(), client->relaxations_.get());
  }
  // An explicit peer name is matched instead of the connected host, and an IP literal is checked
  // against the certificate's IP entries rather than its DNS names.
  std::string name = effective.peerName.value_or(host);
  if (!name.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = IsIPLiteral(name) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    if (ok != 1) {
      SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to set the TLS peer name."));
      return nullptr;
    }
  }
  return client;
}

TLSClient::~TLSClient() {
  if (ssl_) SSL_free(ssl_);
}

Error TLSFailureFromSSL(SSL* ssl_, int sslError, bool inHandshake) {
  // errno is read first, before any OpenSSL call can overwrite it.
  int savedErrno = errno;
  unsigned long queued = ERR_peek_last_error();
  ERR_clear_error();
  auto closedInHandshake = [] {
    return CFNetworkSSLError(errSSLClosedAbort, "The TLS connection closed during the handshake.");
  };
  if (sslError == SSL_ERROR_SYSCALL) {
    // A system error with nothing queued is reported as the socket error itself; otherwise a bare
    // syscall failure means the peer went away.
    if (savedErrno != 0 && queued == 0) return CFNetworkErrorFromErrno(savedErrno);
    return inHandshake ? closedInHandshake() : CFNetworkConnectionLostError();
  }
  // A peer that hangs up mid-handshake without an alert reads as a clean end of stream, since
  // unexpected ends are taken as closes.
  if (sslError == SSL_ERROR_ZERO_RETURN && inHandshake) return closedInHandshake();
  long verify = SSL_get_verify_result(ssl_);
  // A certificate failure is reported from the verify result, ahead of the generic queued reason.
  if (inHandshake && verify != X509_V_OK) {
    return CFNetworkSSLError(SSLStatusFromVerifyResult(verify),
                             X509_verify_cert_error_string(verify));
  }
  int reason = ERR_GET_REASON(queued);
  const char* reasonText = queued ? ERR_reason_error_string(queued) : nullptr;
  std::string text = reasonText ? reasonText : "TLS failure";
  // Reasons from the alert offset up encode an alert the peer sent.
  if (reason >= SSL_AD_REASON_OFFSET) return CFNetworkSSLError(errSSLFatalAlert, text);
  switch (reason) {
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
      return CFNetworkSSLError(errSSLNegotiation, text);
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      return CFNetworkSSLError(errSSLXCertChainInvalid, text);
    default:
      return CFNetworkSSLError(errSSLProtocol, text);
  }
}

Error TLSClient::mapFailure(int sslError, bool inHandshake) {
  return TLSFailureFromSSL(ssl_, sslError, inHandshake);
}

TLSClient::Status TLSSessionHandshake(SSL* ssl, bool server, Error* error) {
  using Status = TLSClient::Status;
  ERR_clear_error();
  errno = 0;
  // The server flag lets the same driver accept sessions; TLSClient always passes false.
  int rc = server ? SSL_accept(ssl) : SSL_connect(ssl);
  if (rc == 1) return Status::kDone;
  int e = SSL_get_error(ssl, rc);
  if (e == SSL_ERROR_WANT_READ) return Status::kWantRead;
  if (e == SSL_ERROR_WANT_WRITE) return Status::kWantWrite;
  SetError(error, TLSFailureFromSSL(ssl, e, true));
  return Status::kError;
}

TLSClient::Status TLSClient::handshake(Error* error) {
  return TLSSessionHandshake(ssl_, false, error);
}

TLSClient::IOResult TLSSessionRead(SSL* ssl_, std::uint8_t* buffer, std::size_t length,
                                   Error* error) {
  using Status = TLSClient::Status;
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  if (SSL_read_ex(ssl_, buffer, length, &n) == 1) return {Status::kDone, n};
  // The _ex calls return 0 on failure, so 0 is the value SSL_get_error is given.
  int e = SSL_get_error(ssl_, 0);
  switch (e) {
    case SSL_ERROR_WANT_READ:
      return {Status::kWantRead};
    case SSL_ERROR_WANT_WRITE:
      return {Status::kWantWrite};
    case SSL_ERROR_ZERO_RETURN:
      return {Status::kEOF};
    case SSL_ERROR_SYSCALL:
      // A syscall failure with neither errno nor a queued error is a plain close of the socket and
      // reads as end of stream.
      if (errno == 0 && ERR_peek_last_error() == 0) return {Status::kEOF};
      [[fallthrough]];
    default:
      SetError(error, TLSFailureFromSSL(ssl_, e, false));
      return {Status::kError};
  }
}

TLSClient::IOResult TLSSessionWrite(SSL* ssl_, const std::uint8_t* buffer, std::size_t length,
                                    Error* error) {
  using Status = TLSClient::Status;
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  if (SSL_write_ex(ssl_, buffer, length, &n) == 1) return {Status::kDone, n};
  int e = SSL_get_error(ssl_, 0);
  if (e == SSL_ERROR_WANT_READ) return {Status::kWantRead};
  if (e == SSL_ERROR_WANT_WRITE) return {Status::kWantWrite};
  // On write, the same silent close counts as a lost connection, since the data could not be
  // delivered.
  if (e == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_last_error() == 0) {
    SetError(error, CFNetworkConnectionLostError());
    return {Status::kError};
  }
  SetError(error, TLSFailureFromSSL(ssl_, e, false));
  return {Status::kError};
}

TLSClient::IOResult TLSClient::read(std::uint8_t* buffer, std::size_t length, Error* error) {
  return TLSSessionRead(ssl_, buffer, length, error);
}

TLSClient::IOResult TLSClient::write(const std::uint8_t* buffer, std::size_t length, Error* error) {
  return TLSSessionWrite(ssl_, buffer, length, error);
}

// hasPendingBytes counts only decrypted bytes ready to read; holdsUnreadBytes also counts raw
// read-ahead bytes not yet decrypted.
bool TLSClient::hasPendingBytes() const { return SSL_pending(ssl_) > 0; }

bool TLSClient::holdsUnreadBytes() const { return SSL_has_pending(ssl_) == 1; }

void TLSClient::shutdown() {
  ERR_clear_error();
  // The result is ignored: at most one close_notify is attempted, and the error queue is cleared
  // so nothing stale reaches this thread's next OpenSSL call.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace lumra
