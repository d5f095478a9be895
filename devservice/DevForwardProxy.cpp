/*
 * Runs a forward proxy with one thread per client connection. start binds a loopback listener on a
 * port the kernel picks and launches acceptLoop, which hands each accepted socket to serve on a
 * worker thread. serve reads the request head and records its target. When requireCredentials was
 * called it also checks Proxy-Authorization. It then tunnels a CONNECT, or rewrites an
 * absolute-form request to origin form, and relays bytes both ways. Each open socket is kept in
 * openSockets_ under mutex_, so stop can shut them down and unblock the workers before joining
 * them.
 */
#include "devservice/DevForwardProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundation/Base64.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

// Limit on the head while looking for its blank line; a head still without one past this size is
// dropped with no reply.
constexpr std::size_t kMaxHeader = 64 * 1024;

std::string proxyBase64(const std::string& text) {
  return Base64::base64EncodedString(DataFromString(text));
}

bool sendAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the send fails and sendAll returns
    // false. Partial sends advance data until length reaches zero.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

int connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Tries each resolved address in order and keeps the first socket that connects; returns -1 when
  // resolution or every connect fails.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buffer[16 * 1024];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    // No timeout: only a side closing or failing, or stop's shutdown, ends the relay.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and ends the relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

// The value of a header field in head (lines after the first), case-insensitively.
std::optional<std::string> headerValue(const std::string& head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  // Starts after the request line and takes each line up to the next CRLF. A name must run right
  // up to the colon, so 'proxy-authorization: x' matches and yields 'x'.
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    std::string_view line(head.data() + at + 2,
                          (end == std::string::npos ? head.size() : end) - at - 2);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

DevForwardProxy::~DevForwardProxy() { stop(); }

void DevForwardProxy::requireCredentials(std::string user, std::string password) {
  // User 'u' and password 'p' give 'Basic ' plus the Base64 of 'u:p'; serve compares this whole
  // string with the received header value.
  expectedAuthorization_ = "Basic " + proxyBase64(user + ":" + password);
}

bool DevForwardProxy::start(Error* error) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0 so the kernel chooses one; getsockname reads the chosen port back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    SetError(error, Error::withDescription(NSPOSIXErrorDomain, errno, std::strerror(errno)));
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // The thread starts after port_ is set, so port() is valid once start returns true.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void DevForwardProxy::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call, or a call after a failed start, returns at once. stopping_ stays true
    // afterwards, so the proxy is not used again.
    if (stopping_ || listener_ < 0) return;
    // Shutting down the listener makes the blocked accept4 return, and shutting down each tracked
    // socket wakes recv and poll in the workers. All of this happens under the lock, so acceptLoop
    // cannot add a socket unseen.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined before workers_ is taken, so no worker can be added after the swap.
  acceptThread_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and joined without it, because each worker's finish calls track,
    // which takes mutex_.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::vector<std::string> DevForwardProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void DevForwardProxy::track(int fd, bool add) {
  std::lock_guard lock(mutex_);
  if (add) {
    openSockets_.insert(fd);
    // An upstream socket opened after stop began is shut down at once, so its worker cannot block
    // on it.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
  } else {
    openSockets_.erase(fd);
  }
}

void DevForwardProxy::acceptLoop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock after accept4 returns, so a connection accepted during stop is closed
    // instead of served.
    if (stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    if (client < 0) continue;
    openSockets_.insert(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void DevForwardProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  std::size_t headerEnd;
  // Reads until the blank line appears or kMaxHeader is reached. Bytes past the blank line (rest)
  // may already be body or tunnel data and go upstream later.
  while ((headerEnd = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHeader) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // Untracks each socket before closing it, so stop never shuts down a descriptor number that was
  // closed and reused.
  auto finish = [&](int upstream) {
    if (upstream >= 0) {
      track(upstream, false);
      ::close(upstream);
    }
    track(client, false);
    ::close(client);
  };
  if (headerEnd == std::string::npos) return finish(-1);
  std::string rest = head.substr(headerEnd + 4);
  // Keeps the CRLF of the last header line, so headerValue and the forwarding loop see every line
  // terminated.
  head.resize(headerEnd + 2);

  const std::size_t firstSpace = head.find(' ');
  const std::size_t secondSpace = head.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish(-1);
  }
  const std::string method = head.substr(0, firstSpace);
  const std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the credential check, so rejected requests are listed too.
    targets_.push_back(target);
  }
  if (expectedAuthorization_ &&
      headerValue(head, "Proxy-Authorization") != expectedAuthorization_) {
    ++challenged_;
    sendAll(client, std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                        "Proxy-Authenticate: Basic realm=\"" + kRealm + "\"\r\n" +
                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return finish(-1);
  }

  std::string host;
  int port = 0;
  std::string originTarget;
  if (method == "CONNECT") {
    // Splits at the last colon: 'example.test:443' gives host 'example.test' and port 443. A port
    // that does not parse stays 0 and leads to 502.
    const std::size_t colon = target.rfind(':');
    if (colon != std::string::npos) {
      host = target.substr(0, colon);
      std::from_chars(target.data() + colon + 1, target.data() + target.size(), port);
    }
  } else if (std::optional<NSURL> url = NSURL::URLWithString(target); url && url->host()) {
    host = *url->host();
    // A missing port means 80 whatever the scheme; an empty path becomes '/'.
    port = url->port().value_or(80);
    originTarget = url->percentEncodedPath().empty() ? "/" : url->percentEncodedPath();
    if (url->query()) originTarget += "?" + *url->query();
  }
  const int upstream = host.empty() || port <= 0 ? -1 : connectTo(host, port);
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish(-1);
  }
  track(upstream, true);

  if (method == "CONNECT") {
    ++tunnels_;
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        (rest.empty() || sendAll(upstream, rest))) {
      relay(client, upstream);
    }
    return finish(upstream);
  }

  ++forwarded_;
  // Origin form, and no second exchange on either connection.
  std::string forwardedHead = method + " " + originTarget + head.substr(secondSpace);
  std::string headers;
  std::size_t at = forwardedHead.find("\r\n") + 2;
  const std::string requestLine = forwardedHead.substr(0, at);
  while (at < forwardedHead.size()) {
    const std::size_t end = forwardedHead.find("\r\n", at);
    const std::string line = forwardedHead.substr(at, end - at + 2);
    at = end + 2;
    // Drops Connection and every Proxy- header, credentials included; one Connection: close is
    // appended after the loop.
    if (strncasecmp(line.c_str(), "Connection:", 11) == 0 ||
        strncasecmp(line.c_str(), "Proxy-", 6) == 0) {
      continue;
    }
    headers += line;
  }
  if (sendAll(upstream, requestLine + headers + "Connection: close\r\n\r\n") &&
      (rest.empty() || sendAll(upstream, rest))) {
    relay(client, upstream);
  }
  finish(upstream);
}

}  // namespace lumra
