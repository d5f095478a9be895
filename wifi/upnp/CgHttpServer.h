#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wifi/upnp/CgHttp.h"

namespace lumra::upnp {

class CgSocket;

// Bounds of the stack's HTTP server: any LAN host can connect to it.
struct CgHttpServerLimits {
  // At this many, a new client takes the place of a connection whose answer the peer does not
  // take, else of the oldest connection waiting for a request, of the address holding most;
  // when there is none, the new one is closed.
  std::size_t maxConnections = 16;
  // Bounds every receive, and every send that makes no progress.
  int socketTimeoutSeconds = 10;
  CgHttpLimits http;
};

// One listening socket on one interface address, an accept thread and one thread per
// connection. stop() wakes and joins every thread.
class CgHttpServer {
 public:
  // Called on the connection thread; posts its answer with request.postResponse.
  using Listener = std::function<void(CgHttpRequest&)>;

  CgHttpServer() = default;
  ~CgHttpServer();
  CgHttpServer(const CgHttpServer&) = delete;
  CgHttpServer& operator=(const CgHttpServer&) = delete;

  bool open(const std::string& address, int port);
  void setListener(Listener listener) { listener_ = std::move(listener); }
  void setLimits(const CgHttpServerLimits& limits) { limits_ = limits; }
  bool start();
  void stop();
  void close();

  bool isOpen() const;
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  std::size_t connectionCount() const;

 private:
  struct Connection {
    std::unique_ptr<CgSocket> socket;
    std::thread thread;
    std::string remoteAddress;
    // Under mutex_: reading a request (none begun, or one not yet whole); shut down to make
    // room.
    bool waiting = false;
    bool evicted = false;
    bool done = false;
  };

  void acceptLoop();
  void serve(Connection* connection);
  void reapFinished();
  // Under mutex_, at the cap: shuts down a stalled or waiting connection of the address holding
  // most; whether one was.
  bool evictForNewClientLocked();

  std::unique_ptr<CgSocket> socket_;
  std::string address_;
  int port_ = -1;
  Listener listener_;
  CgHttpServerLimits limits_;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<Connection> connections_;
  bool stopping_ = false;
};

}  // namespace lumra::upnp
