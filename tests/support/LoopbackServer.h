#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace lumra::test {

// One accepted connection of a LoopbackServer, used with blocking calls from its handler thread.
class ServerConnection {
 public:
  ServerConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~ServerConnection();

  // One request: the header (up to and including the blank line) and the body, read by its
  // Content-Length or chunked coding (the chunks decoded). nullopt when the peer closed first.
  struct Request {
    std::string header;
    std::string body;
    std::string raw;  // every byte as received
  };
  std::optional<Request> readRequest();
  // Reads exactly n bytes (fewer when the peer closes).
  std::string readBytes(std::size_t n);
  bool write(const std::string& bytes);
  // Closes with a TCP reset (linger 0), as a crashed server would.
  void reset();
  // Blocks until the peer closes its side, discarding what it sends meanwhile.
  void waitForPeerClose();
  // The socket, for handlers that move raw bytes themselves (a tunnelling proxy).
  int fd() const { return fd_; }
  // Wakes a handler blocked on this connection (the server is stopping).
  void interrupt();

 private:
  bool fill();

  std::mutex fdMutex_;
  int fd_;
  SSL* ssl_;
  std::string buffer_;
};

// A scripted HTTP server on 127.0.0.1 and an ephemeral port, for tests. Each accepted connection
// runs the handler on its own thread; with TLS files given it speaks TLS. The destructor stops
// the server and joins every thread. Another IPv4 address may be given for a server that a peer
// in another network namespace reaches (made while the thread is inside the server's namespace).
class LoopbackServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;

  explicit LoopbackServer(Handler handler, const std::string& certificateFile = "",
                          const std::string& keyFile = "",
                          const std::string& address = "127.0.0.1");
  ~LoopbackServer();

  int port() const { return port_; }
  int connectionCount() const { return accepted_.load(); }

 private:
  void acceptLoop();

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<ServerConnection*> live_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace lumra::test
