#include "HttpServer/HTTP/HTTPServer.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "HttpServer/HTTP/HTTPLogging.h"
#include "HttpServer/HTTP/HTTPServerEviction.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/DispatchWorkerPool.h"

namespace lumra {

namespace {

void HTTPServerTrimHeap() {
  // One trim at a time: two first trims at once race in the C library's set-up of its heap,
  // which a process whose allocations go elsewhere (under a sanitizer) has never made.
  static NoDestructor<std::mutex> trimming;
  std::lock_guard lock(*trimming);
  malloc_trim(0);
}

void HTTPServerGiveBackMemory() {
  // Crowds leave many connections at once: one trim waiting is enough for all of them.
  static std::atomic<bool> waiting{false};
  if (waiting.exchange(true)) return;
  auto background = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0);
  dispatch_async(background, [] {
    waiting = false;
    HTTPServerTrimHeap();
  });
  // The threads that served the crowd each keep some freed blocks for their own next use, spread
  // over pages the trim cannot give back; they hand them to the heap as they leave the pool idle.
  constexpr auto kWorkersGone = DispatchWorkerPool::kIdleExit + std::chrono::seconds(2);
  dispatch_after(
      dispatch_time(DISPATCH_TIME_NOW,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkersGone).count()),
      background, HTTPServerTrimHeap);
}

// Live connections and WebSockets past which a newcomer needs room (below zero: no cap).
std::size_t HTTPServerConnectionCap() {
  return static_cast<std::size_t>(Settings::intValue(kHTTPServerMaxConnectionsSetting));
}

// Descriptor bookkeeping taken while the heap is calm, for a full cap of connections and those
// accepted in flight beyond it: a flood then leaves none scattered behind it. Without a cap there
// is no crowd to size it by, and room up to the descriptor limit would hold hundreds of megabytes
// that an ordinary crowd never uses: it is sized as for the default cap.
std::size_t HTTPServerDescriptorReservation() {
  long long cap = Settings::intValue(kHTTPServerMaxConnectionsSetting);
  auto room = static_cast<std::size_t>(
      cap >= 0 ? cap : std::stoll(kHTTPServerMaxConnectionsSetting.defaultValue));
  return room + room / 8;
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
  stopEveryone(std::move(everyone));
}

HTTPServer::Everyone HTTPServer::takeEveryoneLocked() {
  Everyone everyone;
  everyone.connections.swap(connections_);
  everyone.webSockets.swap(webSockets_);
  connectionIds_.clear();
  evicted_ = 0;
  heldByHost_.clear();
  hostsHolding_.clear();
  mostHeld_ = 0;
  firstRequests_.clear();
  return everyone;
}

void HTTPServer::stopEveryone(Everyone everyone) {
  if (everyone.connections.empty() && everyone.webSockets.empty()) return;
  dispatch_queue_t queue = everyone.connections.empty()
                               ? nullptr
                               : everyone.connections.begin()->second.connection->connectionQueue();
  for (const auto& [id, c] : everyone.connections) c.connection->stop();
  for (const auto& ws : everyone.webSockets) ws.webSocket->stop();
  // The last references go on the connection queue: letting go of a connection or its socket
  // closes it there, and the caller may be the thread a connection waits on.
  if (queue) dispatch_async(queue, [everyone = std::move(everyone)] {});
}

void HTTPServer::runOnServerQueue(const dispatch_block_t& block) {
  if (DispatchQueue::current() == serverQueue_.get()) {
    block();
  } else {
    dispatch_sync(serverQueue_, block);
  }
}

std::optional<std::string> HTTPServer::documentRoot() {
  std::lock_guard lock(stateLock_);
  return documentRoot_;
}

void HTTPServer::setDocumentRoot(std::optional<std::string> value) {
  std::lock_guard lock(stateLock_);
  documentRoot_ = std::move(value);
}

HTTPServer::ConnectionClass HTTPServer::connectionClass() {
  std::lock_guard lock(stateLock_);
  return connectionClass_;
}

void HTTPServer::setConnectionClass(ConnectionClass value) {
  std::lock_guard lock(stateLock_);
  connectionClass_ = std::move(value);
}

std::optional<std::string> HTTPServer::interface() {
  std::lock_guard lock(stateLock_);
  return interface_;
}

void HTTPServer::setInterface(std::optional<std::string> value) {
  std::lock_guard lock(stateLock_);
  interface_ = std::move(value);
}

std::uint16_t HTTPServer::port() {
  std::lock_guard lock(stateLock_);
  return port_;
}

void HTTPServer::setPort(std::uint16_t value) {
  std::lock_guard lock(stateLock_);
  port_ = value;
}

std::uint16_t HTTPServer::listeningPort() {
  std::lock_guard lock(stateLock_);
  return isRunning_ ? listeningPort_ : 0;
}

std::string HTTPServer::domain() {
  std::lock_guard lock(stateLock_);
  return domain_;
}

void HTTPServer::setDomain(std::string value) {
  std::lock_guard lock(stateLock_);
  domain_ = std::move(value);
}

std::string HTTPServer::name() {
  std::lock_guard lock(stateLock_);
  return name_;
}

void HTTPServer::setName(std::string value) {
  std::lock_guard lock(stateLock_);
  name_ = std::move(value);
}

std::optional<std::string> HTTPServer::type() {
  std::lock_guard lock(stateLock_);
  return type_;
}

void HTTPServer::setType(std::optional<std::string> value) {
  std::lock_guard lock(stateLock_);
  type_ = std::move(value);
}

std::optional<std::string> HTTPServer::publishedName() {
  std::shared_ptr<NSNetService> service;
  {
    std::lock_guard lock(stateLock_);
    service = netService_;
  }
  std::optional<std::string> result;
  if (service) performBonjourBlock([&] { result = service->name(); });
  return result;
}

std::optional<std::vector<std::pair<std::string, std::string>>> HTTPServer::TXTRecordDictionary() {
  std::lock_guard lock(stateLock_);
  return txtRecordDictionary_;
}

void HTTPServer::setTXTRecordDictionary(
    std::optional<std::vector<std::pair<std::string, std::string>>> value) {
  std::shared_ptr<NSNetService> service;
  {
    std::lock_guard lock(stateLock_);
    txtRecordDictionary_ = value;
    service = netService_;
  }
  if (!service) return;
  auto data = value ? NSNetService::dataFromTXTRecordDictionary(*value) : std::nullopt;
  performBonjourBlock([&] { service->setTXTRecordData(data.value_or(Data{})); });
}

bool HTTPServer::start(Error* errPtr) {
  bool success = false;
  Error err;
  runOnServerQueue([&] {
    std::optional<std::string> interface;
    std::uint16_t port = 0;
    {
      std::lock_guard lock(stateLock_);
      interface = interface_;
      port = port_;
    }
    success = asyncSocket_->acceptOnInterface(interface ? &*interface : nullptr, port, &err);
    if (success) {
      DispatchReactor::shared().reserveDescriptors(HTTPServerDescriptorReservation());
      std::uint16_t listening = asyncSocket_->localPort();
      HTTPLogInfo("%s: Started HTTP server on port %hu", "HTTPServer", listening);
      {
        std::lock_guard lock(stateLock_);
        isRunning_ = true;
        listeningPort_ = listening;
      }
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
    {
      std::lock_guard lock(stateLock_);
      isRunning_ = false;
    }
    if (!keepExistingConnections) {
      std::lock_guard lock(connectionsLock_);
      everyone = takeEveryoneLocked();
    }
  });
  stopEveryone(std::move(everyone));
}

bool HTTPServer::isRunning() {
  std::lock_guard lock(stateLock_);
  return isRunning_;
}

void HTTPServer::addWebSocket(std::shared_ptr<WebSocket> ws) {
  std::lock_guard lock(connectionsLock_);
  // A WebSocket takes over the socket of a connection still listed: it comes from that host, and
  // that connection no longer counts against the cap (a crowd of upgrades would otherwise count
  // twice and lock out other hosts) nor can be told to close.
  std::string host;
  for (auto& [id, c] : connections_) {
    if (c.socket != ws->socket()) continue;
    host = c.host;
    if (!c.evicted) {
      c.evicted = true;
      ++evicted_;
      uncountHostLocked(c.held, c.host);
    }
  }
  std::size_t* held = countHostLocked(host);
  webSockets_.push_back({std::move(ws), std::move(host), false, held});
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
  std::size_t limit = HTTPServerConnectionCap();
  // The child's descriptor was set on this thread; its family getters need no hop to its queue.
  std::string host = newSocket->connectedHost4();
  if (host.empty()) host = HTTPServerHostOf(newSocket->connectedHost6());
  ConnectionClass connectionClass;
  std::optional<std::string> documentRoot;
  bool running = false;
  {
    std::lock_guard lock(stateLock_);
    connectionClass = connectionClass_;
    documentRoot = documentRoot_;
    running = isRunning_;
  }
  std::shared_ptr<GCDAsyncSocket> evicted;
  bool full = false;
  bool cameAtOnce = false;
  bool graceForfeited = false;
  if (running) {
    std::lock_guard lock(connectionsLock_);
    double now = Clock::shared().uptime();
    // One reconnect at once keeps its grace: a browser whose idle spare connections made room
    // asks on a new one the moment it needs it. A flood that reconnects each time does not.
    auto closedJustNow = closedJustNowLocked(host, now);
    cameAtOnce = closedJustNow.has_value();
    graceForfeited = closedJustNow.value_or(false);
    // Past the cap something makes room, or the new connection is refused rather than left to
    // exhaust descriptors.
    full = connections_.size() + webSockets_.size() - evicted_ >= limit;
    if (full) evicted = evictLocked(host, limit, now);
    if (full && !evicted) noteClosedLocked(host, now, cameAtOnce);
  }
  // Closing happens on the connection queue, which may be waiting for a thread that waits on
  // this one: nothing here waits for it. Its accept stays in flight until that queue has taken
  // the socket, so the descriptors held stay near the cap. A connection accepted just before
  // stop() is not started after it.
  if (!running || (full && !evicted)) {
    GCDAsyncSocket::disconnectSoon(newSocket);
    return;
  }
  if (evicted) GCDAsyncSocket::disconnectSoon(std::move(evicted));
  auto config =
      std::make_shared<HTTPConfig>(weak_from_this(), std::move(documentRoot), connectionQueue_);
  auto connection = connectionClass(newSocket, config);
  {
    std::lock_guard lock(connectionsLock_);
    std::size_t* held = countHostLocked(host);
    std::uint64_t id = nextConnectionId_++;
    connections_.emplace(id, LiveConnection{connection, newSocket, std::move(host), cameAtOnce,
                                            graceForfeited, false, held});
    connectionIds_.emplace(connection.get(), id);
    firstRequests_.add(id, newSocket->creationTime(), graceForfeited);
    highWater_ = std::max(highWater_, connections_.size() + webSockets_.size());
  }
  connection->start();
}

std::optional<bool> HTTPServer::closedJustNowLocked(const std::string& host, double now) {
  auto it = closedAt_.find(host);
  if (it == closedAt_.end() || now - it->second.at >= kHTTPEvictionReconnectAtOnce) {
    return std::nullopt;
  }
  return it->second.cameAtOnce;
}

void HTTPServer::noteClosedLocked(const std::string& host, double now, bool cameAtOnce) {
  while (!closedLately_.empty() &&
         now - closedLately_.front().second >= kHTTPEvictionReconnectAtOnce) {
    auto it = closedAt_.find(closedLately_.front().first);
    if (it != closedAt_.end() && it->second.at == closedLately_.front().second) closedAt_.erase(it);
    closedLately_.pop_front();
  }
  // A close of one of its older connections forgives none of its reconnects at once.
  ClosedUnfinished& closed = closedAt_[host];
  closed = {now,
            cameAtOnce || (closed.cameAtOnce && now - closed.at < kHTTPEvictionReconnectAtOnce)};
  closedLately_.emplace_back(host, now);
}

std::size_t* HTTPServer::countHostLocked(const std::string& host) {
  std::size_t& held = heldByHost_[host];
  if (held > 0) --hostsHolding_[held];
  ++held;
  if (hostsHolding_.size() <= held) hostsHolding_.resize(held + 1);
  ++hostsHolding_[held];
  mostHeld_ = std::max(mostHeld_, held);
  return &held;
}

void HTTPServer::uncountHostLocked(std::size_t*& held, const std::string& host) {
  if (!held) return;
  --hostsHolding_[*held];
  if (--*held == 0) {
    heldByHost_.erase(host);
  } else {
    ++hostsHolding_[*held];
  }
  held = nullptr;
  while (mostHeld_ > 0 && hostsHolding_[mostHeld_] == 0) --mostHeld_;
}

std::shared_ptr<GCDAsyncSocket> HTTPServer::evictLocked(const std::string& host, std::size_t limit,
                                                        double now) {
  // Connections move on by themselves meanwhile: the choice is made from one look at each. The
  // host counts are kept as connections come and go, and the room for the facts from one eviction
  // to the next: a churn at the cap evicts thousands of times a second.
  // What each host would hold with the newcomer in.
  auto newcomers = heldByHost_.find(host);
  const std::size_t* newcomersHeld = newcomers == heldByHost_.end() ? nullptr : &newcomers->second;
  std::size_t newcomerHeld = newcomersHeld ? *newcomersHeld + 1 : 1;
  std::size_t hosts = heldByHost_.size() + (newcomersHeld ? 0 : 1);
  auto factsOf = [&](const std::string& h, const std::size_t* held, GCDAsyncSocket& socket,
                     const HTTPConnection* connection, bool graceForfeited) {
    HTTPEvictionFacts f{h};
    f.held = *held + (held == newcomersHeld ? 1 : 0);
    f.quietFor = now - socket.lastProgressTime();
    f.age = now - socket.creationTime();
    f.peerQuietFor = now - socket.lastSendTime();
    f.webSocket = !connection;
    f.graceForfeited = graceForfeited;
    if (connection && connection->isAwaitingRequestHeader()) {
      std::uint64_t before = connection->bytesBeforeRequest();
      f.awaitingRequest = true;
      f.headerBytes = static_cast<double>(socket.receivedByteCount() - before);
      // Counted by the socket: a line read waits on the connection queue to be parsed, and a
      // request whose lines wait there has been sent all the same.
      f.headerLines =
          static_cast<unsigned>(socket.completedReadCount() - connection->readsBeforeRequest());
      f.firstRequest = before == 0;
      // Nothing has been served on it: it has moved its header and no more, and how that fades
      // does not rank it.
      if (f.firstRequest) {
        f.movedLately = f.headerBytes;
        return f;
      }
    }
    f.movedLately = socket.progressLately(now);
    f.sentLately = socket.sentLately(now);
    if (connection && connection->isAnswering()) f.replyAge = now - connection->answeringSince();
    if (f.sentLately >= kHTTPEvictionMovingBytes) {
      // Only where it may make a transfer of it, or tell that a reply waits on the server, is the
      // kernel asked how the peer keeps up.
      if (auto taking = socket.peerTaking(now)) {
        f.peerQuietFor = std::max(0.0, now - taking->lastTook);
        f.serverBehind = taking->caughtUp && connection && connection->isAnswering();
        f.takenLately = taking->takenLately;
        // Between requests, or with the next one arriving, its last reply may still be on its way:
        // written whole into the socket's queue, megabytes of it wait for the peer. It is idle
        // only once its peer has taken it all and stopped (a phone reads the last of a reply from
        // its own buffer and asks again a moment later); until then it is judged as the transfer
        // it still is, by what the peer takes, the header's bytes no progress.
        if (f.awaitingRequest && (!taking->caughtUp || f.peerQuietFor < kHTTPEvictionMovingQuiet)) {
          f.awaitingRequest = false;
          f.movedLately -= f.headerBytes;
          f.headerBytes = 0;
        }
      }
    } else if (connection && connection->isAnswering()) {
      auto taking = socket.peerTaking(now);
      f.serverBehind = taking && taking->caughtUp;
    }
    return f;
  };
  // One that looks silent may have sent its request while the server was busy elsewhere: the
  // kernel holds it unread. Only the one chosen is asked, and only whole lines count (bytes with
  // none may be a TLS handshake, which is no request either).
  auto unread = [](GCDAsyncSocket& socket, HTTPEvictionFacts& f) {
    std::array<std::uint8_t, 4096> bytes;
    std::size_t n = socket.peekUnread(bytes.data(), bytes.size());
    unsigned lines = 0;
    for (std::size_t i = 1; i < n; ++i) lines += bytes[i - 1] == '\r' && bytes[i] == '\n';
    if (lines == 0) return false;
    f.headerBytes = static_cast<double>(n);
    f.headerLines = lines;
    return true;
  };
  // Makes room with the one chosen.
  auto evict = [&](bool* evicted, std::size_t** held, const std::string& h, bool cameAtOnce,
                   const HTTPEvictionFacts& closed) {
    *evicted = true;
    ++evicted_;
    uncountHostLocked(*held, h);
    // Only a connection that had not sent a whole request counts against its host: a browser
    // whose kept-alive connections made room has done nothing that reconnecting would repeat,
    // while a flood that sends a request line with each connection repeats it all the same.
    if (closed.awaitingRequest && closed.firstRequest) noteClosedLocked(h, now, cameAtOnce);
  };

  // Under a churn of connections that send nothing, or part of a request, the one to go is found
  // without a look at the others.
  auto fast = firstRequests_.choose(
      now, mostHeld_, newcomerHeld, hosts, limit,
      [&](std::uint64_t id) -> std::optional<HTTPEvictionFacts> {
        auto it = connections_.find(id);
        if (it == connections_.end()) return std::nullopt;
        LiveConnection& c = it->second;
        if (c.evicted || !c.connection->isAwaitingRequestHeader() ||
            c.connection->bytesBeforeRequest() > 0) {
          return std::nullopt;
        }
        return factsOf(c.host, c.held, *c.socket, c.connection.get(), c.graceForfeited);
      },
      [&](std::uint64_t id, HTTPEvictionFacts& f) {
        return unread(*connections_.find(id)->second.socket, f);
      });
  if (fast) {
    LiveConnection& c = connections_.find(fast->id)->second;
    evict(&c.evicted, &c.held, c.host, c.cameAtOnce, fast->facts);
    return c.socket;
  }

  std::vector<HTTPEvictionFacts>& facts = evictionFacts_;
  std::vector<EvictionEntry>& entries = evictionEntries_;
  facts.clear();
  entries.clear();
  for (auto& [id, c] : connections_) {
    if (c.evicted) continue;
    facts.push_back(factsOf(c.host, c.held, *c.socket, c.connection.get(), c.graceForfeited));
    entries.push_back({&c.socket, &c.evicted, &c.held, &c.host, c.cameAtOnce});
  }
  for (auto& ws : webSockets_) {
    if (ws.evicted) continue;
    facts.push_back(factsOf(ws.host, ws.held, *ws.webSocket->socket(), nullptr, false));
    entries.push_back({&ws.webSocket->socket(), &ws.evicted, &ws.held, &ws.host, false});
  }
  auto chosen = HTTPServerChooseEvictionLooking(
      facts, newcomerHeld, hosts, limit,
      [&](std::size_t i, HTTPEvictionFacts& f) { return unread(**entries[i].socket, f); });
  if (!chosen) return nullptr;
  const EvictionEntry& entry = entries[*chosen];
  evict(entry.evicted, entry.held, *entry.host, entry.cameAtOnce, facts[*chosen]);
  return *entry.socket;
}

bool HTTPServer::shouldGiveBackMemoryLocked() {
  // Freed memory of many threads' allocations stays with the allocator, and a flood's connections
  // leave holes that later ones do not fill: once most of a large crowd has gone, it goes back.
  constexpr std::size_t kCrowd = 64;
  std::size_t live = connections_.size() + webSockets_.size();
  if (live == 0 && crowdLeaving_) {
    crowdLeaving_ = false;
    return true;
  }
  if (highWater_ < kCrowd || live > highWater_ / 4) return false;
  highWater_ = live;
  crowdLeaving_ = live > 0;
  return true;
}

void HTTPServer::connectionDidDie(const void* connection) {
  {
    std::lock_guard lock(connectionsLock_);
    auto id = connectionIds_.find(connection);
    if (id == connectionIds_.end()) return;
    auto it = connections_.find(id->second);
    LiveConnection& c = it->second;
    if (c.evicted) --evicted_;
    uncountHostLocked(c.held, c.host);
    firstRequests_.remove(it->first, c.socket->creationTime(), c.graceForfeited);
    connectionIds_.erase(id);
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
    uncountHostLocked(it->held, it->host);
    webSockets_.erase(it);
    if (!shouldGiveBackMemoryLocked()) return;
  }
  HTTPServerGiveBackMemory();
}

void HTTPServer::publishBonjour() {
  std::string domain, name;
  std::optional<std::string> type;
  std::optional<std::vector<std::pair<std::string, std::string>>> txtRecordDictionary;
  std::uint16_t port = 0;
  {
    std::lock_guard lock(stateLock_);
    domain = domain_;
    type = type_;
    name = name_;
    txtRecordDictionary = txtRecordDictionary_;
    port = listeningPort_;
  }
  if (!type) return;
  // An empty name stands for the device's name, which the owner gave it, not the machine's.
  if (name.empty()) name = UIDevice::currentDevice().name();
  auto service = std::make_shared<NSNetService>(domain, *type, name, port);
  service->setDelegate(this);
  std::optional<Data> txtRecord;
  if (txtRecordDictionary)
    txtRecord = NSNetService::dataFromTXTRecordDictionary(*txtRecordDictionary);
  {
    std::lock_guard lock(stateLock_);
    netService_ = service;
  }
  performBonjourBlock([&service, &txtRecord] {
    // Publishing from the Bonjour thread makes its run loop the one the reports arrive on.
    service->publish();
    if (txtRecord) service->setTXTRecordData(*txtRecord);
  });
}

void HTTPServer::unpublishBonjour() {
  std::shared_ptr<NSNetService> service;
  {
    std::lock_guard lock(stateLock_);
    service.swap(netService_);
  }
  if (service) performBonjourBlock([&service] { service->stop(); });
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
