/*
 * A blocking HTTP/1.1 test client over a loopback TCP socket, optionally wrapped in OpenSSL TLS.
 * Bytes read from the connection collect in pending_. readLine, readExactly and readToEnd consume
 * from pending_ and call fill when they need more. readResponse parses the head with a
 * CFHTTPMessage, hands back any body bytes the parser absorbed, then reads the body by chunked
 * framing, by Content-Length or until close. lastError_ records why the last fill stopped, with 0
 * meaning a clean close. The destructor frees the TLS objects and closes the socket.
 */
#include "tests/devservice/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace lumra::test {

namespace {

// Guards every read, so that a server that never answers fails the test instead of hanging it.
constexpr int kReadTimeoutSeconds = 30;

// Returns a connected socket or -1. The timeouts make a blocked recv or send fail after 30
// seconds, and fill and send then report false.
int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{kReadTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TestClient::TestClient(std::uint16_t port) : fd_(connectTo(port)) {}

// hostName is first tried as an IP literal for address checking. Only if it does not parse as one
// is it sent as SNI and checked as a DNS name. verifyResult_ is kept even when the handshake
// fails.
TestClient::TestClient(std::uint16_t port, const std::string& caFile, const std::string& hostName)
    : fd_(connectTo(port)) {
  if (fd_ < 0) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // An empty caFile falls back to the default trust store.
  if (caFile.empty()) {
    SSL_CTX_set_default_verify_paths(ctx_);
  } else {
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
  }
  SSL* ssl = SSL_new(ctx_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str()) != 1) {
    SSL_set_tlsext_host_name(ssl, hostName.c_str());
    X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), 0);
  }
  SSL_set_fd(ssl, fd_);
  int rc = SSL_connect(ssl);
  verifyResult_ = SSL_get_verify_result(ssl);
  if (rc == 1) {
    ssl_ = ssl;
  } else {
    SSL_free(ssl);
  }
}

TestClient::~TestClient() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

// Loops because one write may accept fewer bytes than asked. A zero or negative result reports
// failure. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
bool TestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestClient::sendRequest(std::string_view method, std::string_view target,
                             std::string_view extraHeaders) {
  return send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
              std::string(extraHeaders) + "\r\n");
}

// Appends up to 64 KiB per call. errno is cleared first so that a TLS failure with no system error
// maps to EPROTO instead of a stale value. A TLS close_notify or a TCP end of stream sets
// lastError_ to 0.
bool TestClient::fill() {
  char buffer[64 * 1024];
  long n;
  errno = 0;
  if (ssl_) {
    n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) {
      int error = SSL_get_error(ssl_, static_cast<int>(n));
      lastError_ = error == SSL_ERROR_ZERO_RETURN ? 0 : (errno ? errno : EPROTO);
      return false;
    }
  } else {
    n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      lastError_ = n == 0 ? 0 : errno;
      return false;
    }
  }
  pending_.insert(pending_.end(), buffer, buffer + n);
  return true;
}

// Rescans pending_ from the start after each fill, so a CRLF split across reads is still found.
// The line excludes the CRLF. False means the stream ended first.
bool TestClient::readLine(std::string& line) {
  for (;;) {
    for (std::size_t i = 0; i + 1 < pending_.size(); ++i) {
      if (pending_[i] == '\r' && pending_[i + 1] == '\n') {
        line.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return true;
      }
    }
    if (!fill()) return false;
  }
}

// Returns fewer than n bytes if the stream ends early, so callers compare the size to detect
// truncation.
Data TestClient::readExactly(std::size_t n) {
  while (pending_.size() < n && fill()) {
  }
  std::size_t take = std::min(n, pending_.size());
  Data out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  return out;
}

Data TestClient::readToEnd() {
  while (fill()) {
  }
  Data out;
  out.swap(pending_);
  return out;
}

// Leftover pending_ bytes are fed to the parser first. Each 1xx interim head is dropped and
// parsing starts over. HEAD replies, 204 and 304 are complete with no body.
TestClient::Response TestClient::readResponse(bool headRequest) {
  Response response;
  CFHTTPMessageRef head = CFHTTPMessageCreateEmpty(false);
  for (;;) {
    if (!pending_.empty() && !head->appendBytes(pending_)) return response;
    pending_.clear();
    while (!head->isHeaderComplete()) {
      if (!fill() || !head->appendBytes(pending_)) return response;
      pending_.clear();
    }
    // Bytes the parser took past the head belong to the body or the next message. They go back to
    // pending_ and are cleared from head.
    pending_ = head->body();
    head->setBody({});
    if (!head->isInterimResponse()) break;
    head = CFHTTPMessageCreateEmpty(false);
  }
  response.head = head;
  int status = head->responseStatusCode();
  if (headRequest || status == 204 || status == 304) {
    response.complete = true;
    return response;
  }
  if (head->copyHeaderFieldValue("Transfer-Encoding") == "chunked") {
    std::string line;
    for (;;) {
      if (!readLine(line)) return response;
      std::size_t size = 0;
      // from_chars stops at the first non-hex character, so "1a;ext" gives 26 and the extension is
      // ignored.
      std::from_chars(line.data(), line.data() + line.size(), size, 16);
      if (size == 0) break;
      Data chunk = readExactly(size);
      response.body.insert(response.body.end(), chunk.begin(), chunk.end());
      if (chunk.size() < size || !readLine(line) || !line.empty()) return response;
    }
    // The zero-size chunk must be followed at once by an empty line; a trailer field leaves the
    // response incomplete.
    response.complete = readLine(line) && line.empty();
    return response;
  }
  if (std::optional<std::string> length = head->copyHeaderFieldValue("Content-Length")) {
    std::size_t n = std::stoull(*length);
    response.body = readExactly(n);
    response.complete = response.body.size() == n;
    return response;
  }
  response.body = readToEnd();
  // Without framing the body ends at connection close, and it counts as complete only if that
  // close was clean.
  response.complete = lastError_ == 0;
  return response;
}

}  // namespace lumra::test
