#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/Error.h"

namespace lumra {

// A small forward HTTP proxy on 127.0.0.1 for tests: "CONNECT host:port" opens a tunnel, and a
// request in absolute form ("GET http://host:port/path HTTP/1.1") is sent on to its origin in
// origin form with "Connection: close", its reply relayed back. One exchange or tunnel per
// client connection. With credentials set, every request must carry them as
// "Proxy-Authorization: Basic ..." or gets 407 with a Basic challenge for realm "lumra-proxy".
class DevForwardProxy {
 public:
  static constexpr const char* kRealm = "lumra-proxy";

  DevForwardProxy() = default;
  ~DevForwardProxy();
  DevForwardProxy(const DevForwardProxy&) = delete;
  DevForwardProxy& operator=(const DevForwardProxy&) = delete;

  // Requires "Proxy-Authorization" with these; call before start().
  void requireCredentials(std::string user, std::string password);
  // Binds an ephemeral port and serves on threads of its own. Once only.
  bool start(Error* error = nullptr);
  // Closes the listener and every connection and joins the threads. Idempotent.
  void stop();
  std::uint16_t port() const { return port_; }

  // Tunnels opened, requests forwarded and 407 answers given.
  int tunnels() const { return tunnels_.load(); }
  int forwarded() const { return forwarded_.load(); }
  int challenged() const { return challenged_.load(); }
  // The request targets seen (authority of CONNECT, absolute URL otherwise), in order.
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void serve(int client);
  void track(int fd, bool add);

  std::optional<std::string> expectedAuthorization_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::set<int> openSockets_;
  std::vector<std::string> targets_;
  bool stopping_ = false;
  std::atomic<int> tunnels_{0};
  std::atomic<int> forwarded_{0};
  std::atomic<int> challenged_{0};
};

}  // namespace lumra
