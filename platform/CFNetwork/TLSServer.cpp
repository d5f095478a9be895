#include "platform/CFNetwork/TLSServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Loads the chain and the key into a fresh server context; false when they do not load or match.
bool TLSServerLoadIdentity(SSL_CTX* ctx, const TLSIdentity& identity) {
  std::unique_ptr<BIO, decltype(&BIO_free)> chain(
      BIO_new_mem_buf(identity.certificateChainPEM.data(),
                      static_cast<int>(identity.certificateChainPEM.size())),
      BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key(
      BIO_new_mem_buf(identity.privateKeyPEM.data(),
                      static_cast<int>(identity.privateKeyPEM.size())),
      BIO_free);
  if (!chain || !key) return false;
  X509* leaf = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
  if (!leaf) return false;
  bool ok = SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  while (ok) {
    X509* extra = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
    if (!extra) break;
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      ok = false;
    }
  }
  EVP_PKEY* pkey = ok ? PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr) : nullptr;
  ok = pkey && SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

// A TLS record's header: its type, version and length.
constexpr int kRecordHeaderBytes = 5;
constexpr unsigned char kHandshakeRecord = 22;
// The longest record a peer may send (its payload at most 2^14 + 2048).
constexpr int kMaxRecordBytes = kRecordHeaderBytes + 16384 + 2048;

// The socket is readable only once `bytes` have come (or it ended).
void SetReadLowWater(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

// The context for identity. Reading the chain and the key into a new context costs more than
// the rest of a connection's setup, and a server presents one identity to every client, so the
// contexts of the last few identities are kept; sessions hold their own reference.
std::shared_ptr<SSL_CTX> TLSServerContextFor(const TLSIdentity& identity, Error* error) {
  constexpr std::size_t kKeptContexts = 4;
  using Entry = std::pair<TLSIdentity, std::shared_ptr<SSL_CTX>>;
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::deque<Entry>> kept;
  std::lock_guard lock(*mutex);
  for (const Entry& entry : *kept) {
    if (entry.first.certificateChainPEM == identity.certificateChainPEM &&
        entry.first.privateKeyPEM == identity.privateKeyPEM) {
      return entry.second;
    }
  }
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) {
    SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to create a TLS context."));
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (!TLSServerLoadIdentity(ctx.get(), identity)) {
    SetError(error, CFNetworkSSLError(errSSLBadCert, "The server identity could not be used."));
    return nullptr;
  }
  kept->emplace_front(identity, ctx);
  if (kept->size() > kKeptContexts) kept->pop_back();
  return ctx;
}

}  // namespace

std::unique_ptr<TLSServer> TLSServer::create(int fd, const TLSIdentity& identity, Error* error,
                                             const TLSProtocolOptions& options) {
  std::shared_ptr<SSL_CTX> ctx = TLSServerContextFor(identity, error);
  if (!ctx) return nullptr;
  std::unique_ptr<TLSServer> server(new TLSServer());
  server->ctx_ = std::move(ctx);
  server->options_ = options;
  server->fd_ = fd;
  // The session itself is made once the client's first record is whole; whether it can be is
  // known now.
  if (!server->startSession(error)) return nullptr;
  SSL_free(std::exchange(server->ssl_, nullptr));
  SetReadLowWater(fd, kRecordHeaderBytes);
  return server;
}

bool TLSServer::startSession(Error* error) {
  ssl_ = SSL_new(ctx_.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    SetError(error, CFNetworkSSLError(errSSLInternal, "Unable to start a TLS session."));
    return false;
  }
  return ApplyTLSProtocolOptions(ssl_, options_, error);
}

bool TLSServer::awaitingFirstRecord() {
  // The client's first record stays in the kernel until it is whole: a client that stops inside
  // it holds no TLS buffers here, and the socket is not readable before it can be used.
  // A client that ended its side will not finish the record: the TLS library says so.
  pollfd ended{fd_, POLLRDHUP, 0};
  bool finished = ::poll(&ended, 1, 0) != 0;
  unsigned char header[kRecordHeaderBytes];
  ssize_t peeked = ::recv(fd_, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  if (!finished && peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return true;
  if (!finished && peeked > 0 && peeked < kRecordHeaderBytes) return true;
  if (!finished && peeked == kRecordHeaderBytes && header[0] == kHandshakeRecord) {
    int whole = kRecordHeaderBytes + (header[3] << 8 | header[4]);
    int available = 0;
    if (whole <= kMaxRecordBytes && ::ioctl(fd_, FIONREAD, &available) == 0 &&
        available < whole) {
      SetReadLowWater(fd_, whole);
      return true;
    }
  }
  // Whole, ended, failed or not a handshake: the TLS library reads it and says what it is.
  firstRecordWhole_ = true;
  SetReadLowWater(fd_, 1);
  return false;
}

TLSServer::~TLSServer() {
  if (ssl_) SSL_free(ssl_);
}

TLSServer::Status TLSServer::handshake(Error* error) {
  if (!firstRecordWhole_ && awaitingFirstRecord()) return Status::kWantRead;
  if (!ssl_ && !startSession(error)) return Status::kError;
  return TLSSessionHandshake(ssl_, true, error);
}

TLSServer::IOResult TLSServer::read(std::uint8_t* buffer, std::size_t length, Error* error) {
  if (!ssl_) return notStarted(error);
  return TLSSessionRead(ssl_, buffer, length, error);
}

TLSServer::IOResult TLSServer::write(const std::uint8_t* buffer, std::size_t length, Error* error) {
  if (!ssl_) return notStarted(error);
  return TLSSessionWrite(ssl_, buffer, length, error);
}

TLSServer::IOResult TLSServer::notStarted(Error* error) {
  SetError(error, CFNetworkSSLError(errSSLInternal, "The TLS handshake has not begun."));
  return {Status::kError};
}

bool TLSServer::hasPendingBytes() const { return ssl_ && SSL_pending(ssl_) > 0; }

void TLSServer::shutdown() {
  if (!ssl_) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace lumra
