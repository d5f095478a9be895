#include "HttpServer/HTTP/HTTPServer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "HttpServer/HTTP/HTTPLogging.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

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
  std::vector<LiveConnection> connections;
  {
    std::lock_guard lock(connectionsLock_);
    connections.swap(connections_);
    evictedConnections_ = 0;
  }
  for (auto& c : connections) c.connection->stop();
  std::vector<std::shared_ptr<WebSocket>> webSockets;
  {
    std::lock_guard lock(webSocketsLock_);
    webSockets.swap(webSockets_);
  }
  for (auto& ws : webSockets) ws->stop();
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
  runOnServerQueue([&] {
    unpublishBonjour();
    asyncSocket_->disconnect();
    isRunning_ = false;
    if (!keepExistingConnections) {
      {
        std::lock_guard lock(connectionsLock_);
        for (auto& c : connections_) c.connection->stop();
        connections_.clear();
        evictedConnections_ = 0;
      }
      std::lock_guard lock(webSocketsLock_);
      for (auto& ws : webSockets_) ws->stop();
      webSockets_.clear();
    }
  });
}

bool HTTPServer::isRunning() {
  bool result = false;
  runOnServerQueue([&] { result = isRunning_; });
  return result;
}

void HTTPServer::addWebSocket(std::shared_ptr<WebSocket> ws) {
  std::lock_guard lock(webSocketsLock_);
  webSockets_.push_back(std::move(ws));
}

std::size_t HTTPServer::numberOfHTTPConnections() {
  std::lock_guard lock(connectionsLock_);
  return connections_.size();
}

std::size_t HTTPServer::numberOfWebSocketConnections() {
  std::lock_guard lock(webSocketsLock_);
  return webSockets_.size();
}

void HTTPServer::socketDidAcceptNewSocket(const std::shared_ptr<GCDAsyncSocket>&,
                                          const std::shared_ptr<GCDAsyncSocket>& newSocket) {
  auto limit = static_cast<std::size_t>(Settings::intValue(kHTTPServerMaxConnectionsSetting));
  // The child's descriptor was set on this thread; its family getters need no hop to its queue.
  std::string host = newSocket->connectedHost4();
  if (host.empty()) host = newSocket->connectedHost6();
  std::size_t webSockets = numberOfWebSocketConnections();
  {
    std::lock_guard lock(connectionsLock_);
    // Past the cap a connection that has not sent a request yet makes room; when every one is
    // busy the new one is refused rather than left to exhaust descriptors.
    if (connections_.size() - evictedConnections_ + webSockets >= limit &&
        !evictIdleConnectionLocked()) {
      newSocket->disconnect();
      return;
    }
  }
  auto config = std::make_shared<HTTPConfig>(weak_from_this(), documentRoot_, connectionQueue_);
  auto connection = connectionClass_(newSocket, config);
  {
    std::lock_guard lock(connectionsLock_);
    connections_.push_back({connection, std::move(host)});
  }
  connection->start();
}

bool HTTPServer::evictIdleConnectionLocked() {
  // One host opening connections as fast as it can is the one that loses them: a client that
  // connects once still gets its turn. Connections move on by themselves meanwhile, so the
  // choice is made from one look at each.
  std::vector<LiveConnection*> idle;
  std::unordered_map<std::string_view, std::size_t> idlePerHost;
  std::size_t most = 0;
  for (auto& c : connections_) {
    if (c.evicted || !c.connection->isAwaitingRequestHeader()) continue;
    idle.push_back(&c);
    most = std::max(most, ++idlePerHost[c.host]);
  }
  for (LiveConnection* c : idle) {
    if (idlePerHost[c->host] != most) continue;
    c->evicted = true;
    ++evictedConnections_;
    c->connection->stop();
    return true;
  }
  return false;
}

void HTTPServer::connectionDidDie(const void* connection) {
  std::lock_guard lock(connectionsLock_);
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [connection](const auto& c) { return c.connection.get() == connection; });
  if (it == connections_.end()) return;
  if (it->evicted) --evictedConnections_;
  connections_.erase(it);
}

void HTTPServer::webSocketDidDie(const void* webSocket) {
  std::lock_guard lock(webSocketsLock_);
  auto it = std::find_if(webSockets_.begin(), webSockets_.end(),
                         [webSocket](const auto& ws) { return ws.get() == webSocket; });
  if (it != webSockets_.end()) webSockets_.erase(it);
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
