/*
 * Runs a small threaded TCP server for tests, optionally over TLS, that hands each accepted
 * connection to a caller-supplied handler on its own thread. The constructor binds and listens,
 * then starts the accept loop. The accept loop spawns one thread per client, and that thread wraps
 * the socket in a ServerConnection. ServerConnection buffers incoming bytes in buffer_, so
 * readRequest, readBytes and waitForPeerClose all draw from one stream. The destructor wakes the
 * accept thread and every registered live connection before joining all threads.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/Foundation/NSString.h"

namespace lumra::test {

// Sends a TLS close_notify before freeing, so a TLS peer sees an orderly close; after reset() both
// members are cleared and nothing is closed twice.
ServerConnection::~ServerConnection() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) ::close(fd_);
}

// Reads at most 16 KiB per call. Returns false on end of stream or any read error, which is how
// every reading loop in this class detects that the peer has gone.
bool ServerConnection::fill() {
  char buf[16384];
  int n =
      ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Returns whatever is buffered once the peer closes, so the result may be shorter than n.
std::string ServerConnection::readBytes(std::size_t n) {
  while (buffer_.size() < n && fill()) {
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, out.size());
  return out;
}

std::optional<ServerConnection::Request> ServerConnection::readRequest() {
  std::size_t end;
  // Any bytes after the blank line stay in buffer_ for the body or for the next request on the
  // same connection.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Request request;
  request.header = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  request.raw = request.header;
  // Lowercasing the header lets field names match regardless of case.
  const std::string lower = ASCIILowercase(request.header);
  if (lower.find("transfer-encoding: chunked") != std::string::npos) {
    while (true) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      // Each chunk is a hex size line, the data, then CRLF; reading size + 2 takes the CRLF too.
      // For "5\r\nhello\r\n0\r\n\r\n" the body becomes "hello", and the zero chunk consumes its
      // final CRLF before the loop breaks.
      std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      request.raw += buffer_.substr(0, eol + 2);
      buffer_.erase(0, eol + 2);
      std::string chunk = readBytes(size + 2);
      request.raw += chunk;
      if (size == 0) break;
      request.body += chunk.substr(0, size);
    }
  } else if (std::size_t at = lower.find("content-length:"); at != std::string::npos) {
    // The offset 15 is the length of "content-length:"; stoul skips the space and stops at the CR,
    // so "Content-Length: 42" gives 42.
    std::size_t length = std::stoul(lower.substr(at + 15));
    request.body = readBytes(length);
    request.raw += request.body;
  }
  return request;
}

// Loops because a send may take only part of the bytes; MSG_NOSIGNAL turns a closed peer into a
// failed send instead of a SIGPIPE that would end the test process.
bool ServerConnection::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n =
        ssl_
            ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
            : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// With linger on and a zero timeout, close() sends a TCP reset instead of a FIN; the SSL object is
// freed without shutdown so no close_notify goes out. Setting fd_ to -1 under fdMutex_ keeps
// interrupt() and the destructor off the closed descriptor.
void ServerConnection::reset() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  ::close(fd_);
  fd_ = -1;
}

void ServerConnection::waitForPeerClose() {
  while (fill()) buffer_.clear();
}

// shutdown() makes a blocked recv or SSL_read return, so fill() fails and the handler unwinds.
void ServerConnection::interrupt() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

LoopbackServer::LoopbackServer(Handler handler, const std::string& certificateFile,
                               const std::string& keyFile, const std::string& address)
    : handler_(std::move(handler)) {
  // TLS is enabled only when a certificate file is named; otherwise ctx_ stays null and
  // connections are plain.
  if (!certificateFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the server certificate");
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  // The address was bound with port 0, so the kernel chose a free port; getsockname reads it back.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Order matters. stopping_ and the shutdown of the listening socket end the accept loop, and only
// after that join can threads_ stop growing. Interrupting the live connections then unblocks every
// handler before the joins.
LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ServerConnection* c : live_) c->interrupt();
  }
  for (std::thread& t : threads_) t.join();
  ::close(listenFd_);
  if (ctx_) SSL_CTX_free(ctx_);
}

void LoopbackServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // accept4 fails once the listening socket is shut down; other failures are retried.
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Counted before the TLS handshake, so connections whose handshake fails are included.
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, fd] {
      SSL* ssl = nullptr;
      // The handshake runs on the connection's thread, so a slow or failing client does not hold
      // up accepting others.
      if (ctx_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          ERR_clear_error();
          SSL_free(ssl);
          ::close(fd);
          return;
        }
      }
      ServerConnection connection(fd, ssl);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the same mutex the destructor holds while interrupting; a connection
        // registers only if it will still be interrupted, and otherwise returns and is closed by
        // its destructor.
        if (stopping_) return;
        live_.push_back(&connection);
      }
      handler_(connection);
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(live_, &connection);
    });
  }
}

}  // namespace lumra::test
