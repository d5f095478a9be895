#include "HttpServer/HTTP/HTTPServer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "HttpServer/HTTP/HTTPLogging.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

namespace {

void HTTPServerGiveBackMemory() {
  // Crowds leave many connections at once: one trim waiting is enough for all of them.
  static std::atomic<bool> waiting{false};
  if (waiting.exchange(true)) return;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [] {
    waiting = false;
    // One trim at a time: two first trims at once race in the C library's set-up of its heap,
    // which a process whose allocations go elsewhere (under a sanitizer) has never made.
    static NoDestructor<std::mutex> trimming;
    std::lock_guard lock(*trimming);
    malloc_trim(0);
  });
}

}  // namespace

std::shared_ptr<HTTPServer> HTTPServer::create() {
  auto server = std::make_shared<HTTPServer>(Token{});
  server->asyncSocket_ = GCDAsyncSocket::create(server, server->serverQueue_);
  std::weak_ptr<HTTPServer> weak = server;
  auto& center = NSNotificationCenter::defaultCenter();
  center.addObserver(
      server.get(),
      [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->connectionDidDie(n.object);
      },
      HTTPConnectionDidDieNotification, nullptr);
  center.addObserver(
      server.get(),
      [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->webSocketDidDie(n.object);
      },
      WebSocketDidDieNotification, nullptr);
  return server;
}

HTTPServer::HTTPServer(Token)
    : serverQueue_(dispatch_queue_create("HTTPServer", nullptr)),
      connectionQueue_(dispatch_queue_create("HTTPConnection", nullptr)),
      connectionClass_(connectionClassOf<HTTPConnection>()) {}

HTTPServer::~HTTPServer() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  if (asyncSocket_) {
    asyncSocket_->synchronouslySetDelegateDelegateQueue({}, nullptr);
    asyncSocket_->disconnect();
  }
  unpublishBonjour();
  Everyone everyone;
  {
    std::lock_guard lock(connectionsLock_);
    everyone = takeEveryoneLocked();
  }
  stopEveryone(everyone);
}

HTTPServer::Everyone HTTPServer::takeEveryoneLocked() {
  Everyone everyone;
  everyone.connections.swap(connections_);
  everyone.webSockets.swap(webSockets_);
  evicted_ = 0;
  return everyone;
}

void HTTPServer::stopEveryone(const Everyone& everyone) {
  // Stopping goes through the connections' queues, whose blocks take connectionsLock_.
  for (const auto& c : everyone.connections) c.connection->stop();
  for (const auto& ws : everyone.webSockets) ws.webSocket->stop();
}

void HTTPServer::runOnServerQueue(const dispatch_block_t& block) {
  if (DispatchQueue::current() == serverQueue_.get()) {
    block();
  } else {
    dispatch_sync(serverQueue_, block);
  }
}

std::optional<std::string> HTTPServer::documentRoot() {
  std::optional<std::string> result;
  runOnServerQueue([&] { result = documentRoot_; });
  return result;
}

void HTTPServer::setDocumentRoot(std::optional<std::string> value) {
  runOnServerQueue([&] { documentRoot_ = std::move(value); });
}

HTTPServer::ConnectionClass HTTPServer::connectionClass() {
  ConnectionClass result;
  runOnServerQueue([&] { result = connectionClass_; });
  return result;
}

void HTTPServer::setConnectionClass(ConnectionClass value) {
  runOnServerQueue([&] { connectionClass_ = std::move(value); });
}

std::optional<std::string> HTTPServer::interface() {
  std::optional<std::string> result;
  runOnServerQueue([&] { result = interface_; });
  return result;
}

void HTTPServer::setInterface(std::optional<std::string> value) {
  runOnServerQueue([&] { interface_ = std::move(value); });
}

std::uint16_t HTTPServer::port() {
  std::uint16_t result = 0;
  runOnServerQueue([&] { result = port_; });
  return result;
}

void HTTPServer::setPort(std::uint16_t value) {
  runOnServerQueue([&] { port_ = value; });
}

std::uint16_t HTTPServer::listeningPort() {
  std::uint16_t result = 0;
  runOnServerQueue([&] { result = isRunning_ ? asyncSocket_->localPort() : 0; });
  return result;
}

std::string HTTPServer::domain() {
  std::string result;
  runOnServerQueue([&] { result = domain_; });
  return result;
}

void HTTPServer::setDomain(std::string value) {
  runOnServerQueue([&] { domain_ = std::move(value); });
}

std::string HTTPServer::name() {
  std::string result;
  runOnServerQueue([&] { result = name_; });
  return result;
}

void HTTPServer::setName(std::string value) {
  runOnServerQueue([&] { name_ = std::move(value); });
}

std::optional<std::string> HTTPServer::type() {
  std::optional<std::string> result;
  runOnServerQueue([&] { result = type_; });
  return result;
}

void HTTPServer::setType(std::optional<std::string> value) {
  runOnServerQueue([&] { type_ = std::move(value); });
}

std::optional<std::string> HTTPServer::publishedName() {
  std::optional<std::string> result;
  runOnServerQueue([&] {
    if (netService_) performBonjourBlock([&] { result = netService_->name(); });
  });
  return result;
}

std::optional<std::vector<std::pair<std::string, std::string>>> HTTPServer::TXTRecordDictionary() {
  std::optional<std::vector<std::pair<std::string, std::string>>> result;
  runOnServerQueue([&] { result = txtRecordDictionary_; });
  return result;
}

void HTTPServer::setTXTRecordDictionary(
    std::optional<std::vector<std::pair<std::string, std::string>>> value) {
  runOnServerQueue([&] {
    txtRecordDictionary_ = std::move(value);
    if (netService_) {
      auto data = txtRecordDictionary_
                      ? NSNetService::dataFromTXTRecordDictionary(*txtRecordDictionary_)
                      : std::nullopt;
      performBonjourBlock([&] { netService_->setTXTRecordData(data.value_or(Data{})); });
    }
  });
}

bool HTTPServer::start(Error* errPtr) {
  bool success = false;
  Error err;
  runOnServerQueue([&] {
    success = asyncSocket_->acceptOnInterface(interface_ ? &*interface_ : nullptr, port_, &err);
    if (success) {
      HTTPLogInfo("%s: Started HTTP server on port %hu", "HTTPServer", asyncSocket_->localPort());
      isRunning_ = true;
      publishBonjour();
    } else {
      HTTPLogError("%s: Failed to start HTTP Server: %s", "HTTPServer",
                   err.localizedDescription().c_str());
    }
  });
  if (!success) SetError(errPtr, err);
  return success;
}

void HTTPServer::stop(bool keepExistingConnections) {
  Everyone everyone;
  runOnServerQueue([&] {
    unpublishBonjour();
    asyncSocket_->disconnect();
    isRunning_ = false;
    if (!keepExistingConnections) {
      std::lock_guard lock(connectionsLock_);
      everyone = takeEveryoneLocked();
    }
  });
  stopEveryone(everyone);
}

bool HTTPServer::isRunning() {
  bool result = false;
  runOnServerQueue([&] { result = isRunning_; });
  return result;
}

void HTTPServer::addWebSocket(std::shared_ptr<WebSocket> ws) {
  std::lock_guard lock(connectionsLock_);
  // A WebSocket takes over the socket of a connection still listed: it comes from that host.
  std::string host;
  for (const auto& c : connections_) {
    if (c.socket == ws->socket()) host = c.host;
  }
  webSockets_.push_back({std::move(ws), std::move(host)});
}

std::size_t HTTPServer::numberOfHTTPConnections() {
  std::lock_guard lock(connectionsLock_);
  return connections_.size();
}

std::size_t HTTPServer::numberOfWebSocketConnections() {
  std::lock_guard lock(connectionsLock_);
  return webSockets_.size();
}

void HTTPServer::socketDidAcceptNewSocket(const std::shared_ptr<GCDAsyncSocket>&,
                                          const std::shared_ptr<GCDAsyncSocket>& newSocket) {
  auto limit = static_cast<std::size_t>(Settings::intValue(kHTTPServerMaxConnectionsSetting));
  // The child's descriptor was set on this thread; its family getters need no hop to its queue.
  std::string host = newSocket->connectedHost4();
  if (host.empty()) host = newSocket->connectedHost6();
  std::shared_ptr<GCDAsyncSocket> evicted;
  bool full = false;
  {
    std::lock_guard lock(connectionsLock_);
    // Past the cap something makes room, or the new connection is refused rather than left to
    // exhaust descriptors.
    full = connections_.size() + webSockets_.size() - evicted_ >= limit;
    if (full) evicted = evictLocked(host, limit);
  }
  // Closing waits on the connection queue, whose blocks take connectionsLock_ when a connection
  // dies: it happens with no lock held. It happens at once, and this queue accepts no more
  // meanwhile, so that the descriptors held stay near the cap.
  if (full && !evicted) {
    newSocket->disconnect();
    return;
  }
  if (evicted) evicted->disconnect();
  auto config = std::make_shared<HTTPConfig>(weak_from_this(), documentRoot_, connectionQueue_);
  auto connection = connectionClass_(newSocket, config);
  {
    std::lock_guard lock(connectionsLock_);
    connections_.push_back({connection, newSocket, std::move(host)});
    highWater_ = std::max(highWater_, connections_.size() + webSockets_.size());
  }
  connection->start();
}

namespace {

// How a connection stands at the cap; the lower goes first. Connections that never sent a byte
// of a request (a flood's silent ones) go before those between two requests, and both before the
// busy ones of a host beyond its share; one whose request is arriving goes last.
enum class HTTPServerEvictionRank {
  kNothingSent,
  kBetweenRequests,
  kBusyBeyondShare,
  kRequestArriving,
};

}  // namespace

std::shared_ptr<GCDAsyncSocket> HTTPServer::evictLocked(const std::string& host,
                                                        std::size_t limit) {
  // One host opening connections as fast as it can is the one that loses them: a client that
  // connects once still gets its turn. Connections move on by themselves meanwhile, so the
  // choice is made from one look at each.
  std::unordered_map<std::string_view, std::size_t> perHost;
  for (const auto& c : connections_) {
    if (!c.evicted) ++perHost[c.host];
  }
  for (const auto& ws : webSockets_) {
    if (!ws.evicted) ++perHost[ws.host];
  }
  auto held = [&perHost](const std::string& h) {
    auto it = perHost.find(h);
    return it == perHost.end() ? std::size_t{0} : it->second;
  };
  std::size_t hosts = perHost.size() + (held(host) == 0 ? 1 : 0);
  std::size_t share = std::max<std::size_t>(1, limit / hosts);
  // Busy connections and WebSockets make room only for a host below its share, and only from a
  // host beyond it.
  bool newcomerBelowShare = held(host) < share;

  struct Choice {
    HTTPServerEvictionRank rank;
    std::size_t held;
    double quietSince;
    bool* evicted;
    const std::shared_ptr<GCDAsyncSocket>* socket;
  };
  std::optional<Choice> best;
  auto consider = [&](HTTPServerEvictionRank rank, const std::string& h,
                      const std::shared_ptr<GCDAsyncSocket>& socket, bool* evicted) {
    // Among equals, the host holding most, then the connection quiet the longest.
    Choice c{rank, held(h), socket->lastReceiveTime(), evicted, &socket};
    if (!best || std::make_tuple(c.rank, best->held, c.quietSince) <
                     std::make_tuple(best->rank, c.held, best->quietSince)) {
      best = c;
    }
  };
  for (auto& c : connections_) {
    if (c.evicted) continue;
    if (c.connection->isAwaitingRequestHeader()) {
      std::uint64_t received = c.socket->receivedByteCount();
      HTTPServerEvictionRank rank = received == 0 ? HTTPServerEvictionRank::kNothingSent
                                    : received == c.connection->bytesBeforeRequest()
                                        ? HTTPServerEvictionRank::kBetweenRequests
                                        : HTTPServerEvictionRank::kRequestArriving;
      consider(rank, c.host, c.socket, &c.evicted);
    } else if (newcomerBelowShare && held(c.host) > share) {
      consider(HTTPServerEvictionRank::kBusyBeyondShare, c.host, c.socket, &c.evicted);
    }
  }
  for (auto& ws : webSockets_) {
    if (!ws.evicted && newcomerBelowShare && held(ws.host) > share) {
      consider(HTTPServerEvictionRank::kBusyBeyondShare, ws.host, ws.webSocket->socket(),
               &ws.evicted);
    }
  }
  if (!best) return nullptr;
  *best->evicted = true;
  ++evicted_;
  return *best->socket;
}

bool HTTPServer::shouldGiveBackMemoryLocked() {
  // Freed memory of many threads' allocations stays with the allocator, and a flood's connections
  // leave holes that later ones do not fill: once most of a large crowd has gone, it goes back.
  constexpr std::size_t kCrowd = 64;
  std::size_t live = connections_.size() + webSockets_.size();
  if (highWater_ < kCrowd || live > highWater_ / 4) return false;
  highWater_ = live;
  return true;
}

void HTTPServer::connectionDidDie(const void* connection) {
  {
    std::lock_guard lock(connectionsLock_);
    auto it = std::find_if(connections_.begin(), connections_.end(), [connection](const auto& c) {
      return c.connection.get() == connection;
    });
    if (it == connections_.end()) return;
    if (it->evicted) --evicted_;
    connections_.erase(it);
    if (!shouldGiveBackMemoryLocked()) return;
  }
  HTTPServerGiveBackMemory();
}

void HTTPServer::webSocketDidDie(const void* webSocket) {
  {
    std::lock_guard lock(connectionsLock_);
    auto it = std::find_if(webSockets_.begin(), webSockets_.end(),
                           [webSocket](const auto& ws) { return ws.webSocket.get() == webSocket; });
    if (it == webSockets_.end()) return;
    if (it->evicted) --evicted_;
    webSockets_.erase(it);
    if (!shouldGiveBackMemoryLocked()) return;
  }
  HTTPServerGiveBackMemory();
}

void HTTPServer::publishBonjour() {
  if (!type_) return;
  // An empty name stands for the device's name, which the owner gave it, not the machine's.
  std::string name = name_.empty() ? UIDevice::currentDevice().name() : name_;
  netService_ = std::make_unique<NSNetService>(domain_, *type_, name, asyncSocket_->localPort());
  netService_->setDelegate(this);
  std::optional<Data> txtRecord;
  if (txtRecordDictionary_)
    txtRecord = NSNetService::dataFromTXTRecordDictionary(*txtRecordDictionary_);
  performBonjourBlock([service = netService_.get(), &txtRecord] {
    // Publishing from the Bonjour thread makes its run loop the one the reports arrive on.
    service->publish();
    if (txtRecord) service->setTXTRecordData(*txtRecord);
  });
}

void HTTPServer::unpublishBonjour() {
  if (!netService_) return;
  performBonjourBlock([service = netService_.get()] { service->stop(); });
  netService_.reset();
}

void HTTPServer::performBonjourBlock(const std::function<void()>& block) {
  // One thread for the process, made on first use and never ended: every NSNetService call of
  // every server runs there, and the caller waits until it has.
  static NoDestructor<std::shared_ptr<NSThread>> bonjourThread(
      NSThread::startRunLoopThread("Bonjour"));
  performOnThread(*bonjourThread, block, true);
}

void HTTPServer::netServiceDidPublish(NSNetService& ns) {
  HTTPLogInfo("Bonjour Service Published: domain(%s) type(%s) name(%s)", ns.domain().c_str(),
              ns.type().c_str(), ns.name().c_str());
}

void HTTPServer::netServiceDidNotPublish(NSNetService& ns, const Value::Dictionary& errorDict) {
  HTTPLogWarn("Failed to Publish Service: domain(%s) type(%s) name(%s) - {%s = %lld; %s = %lld}",
              ns.domain().c_str(), ns.type().c_str(), ns.name().c_str(), NSNetServicesErrorCode,
              static_cast<long long>(errorDict[NSNetServicesErrorCode].int64Value()),
              NSNetServicesErrorDomain,
              static_cast<long long>(errorDict[NSNetServicesErrorDomain].int64Value()));
}

}  // namespace lumra
