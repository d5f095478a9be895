#include "wifi/upnp/CgHttpServer.h"

#include <map>

#include "wifi/upnp/CgSocket.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

CgHttpServer::~CgHttpServer() {
  stop();
  close();
}

bool CgHttpServer::open(const std::string& address, int port) {
  close();
  auto socket = std::make_unique<CgSocket>(CgSocket::Type::stream);
  if (!socket->bind(port, address, true, false) || !socket->listen()) return false;
  address_ = address;
  port_ = socket->localPort();
  socket_ = std::move(socket);
  return true;
}

bool CgHttpServer::isOpen() const { return socket_ && socket_->isOpen(); }

std::size_t CgHttpServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Connection& c : connections_) n += c.done || c.evicted ? 0 : 1;
  return n;
}

bool CgHttpServer::start() {
  if (!isOpen() || acceptThread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void CgHttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Connection& c : connections_) c.socket->shutdown();
  }
  if (socket_) socket_->shutdown();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<Connection> remaining;
  {
    std::lock_guard lock(mutex_);
    remaining.swap(connections_);
  }
  // Every connection was shut down above, and none is added once stopping_ is set.
  for (Connection& c : remaining)
    if (c.thread.joinable()) c.thread.join();
}

void CgHttpServer::close() {
  if (socket_) socket_->close();
  socket_.reset();
}

void CgHttpServer::reapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : finished)
    if (c.thread.joinable()) c.thread.join();
}

void CgHttpServer::acceptLoop() {
  while (true) {
    std::unique_ptr<CgSocket> client = socket_->accept();
    if (!client) return;
    reapFinished();
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    std::size_t active = 0;
    for (const Connection& c : connections_) active += c.done || c.evicted ? 0 : 1;
    // One host's held connections cannot keep the others out.
    if (active >= limits_.maxConnections && !evictForNewClientLocked())
      continue;  // closed when `client` goes
    client->setTimeout(limits_.socketTimeoutSeconds);
    connections_.emplace_back();
    Connection* connection = &connections_.back();
    connection->remoteAddress = client->remoteAddress();
    connection->waiting = true;  // for its first request
    connection->socket = std::move(client);
    connection->thread = std::thread([this, connection] { serve(connection); });
  }
}

bool CgHttpServer::evictForNewClientLocked() {
  std::map<std::string, std::size_t> held;
  for (const Connection& c : connections_)
    if (!c.done && !c.evicted) ++held[c.remoteAddress];
  // A reader that takes nothing of its answers goes first: it holds a thread for the whole send
  // time-out and will not be served anyway. Then a connection waiting for a request.
  Connection* victim = nullptr;
  std::int64_t victimStalledMs = 0;
  for (Connection& c : connections_) {
    if (c.done || c.evicted) continue;
    std::int64_t stalledMs = c.socket->sendStalledSinceMs();
    if (stalledMs == 0) continue;
    std::size_t share = held[c.remoteAddress];
    if (!victim || share > held[victim->remoteAddress] ||
        (share == held[victim->remoteAddress] && stalledMs < victimStalledMs)) {
      victim = &c;
      victimStalledMs = stalledMs;
    }
  }
  // The list is in accept order: the first waiting connection of a host is its oldest.
  if (!victim) {
    for (Connection& c : connections_) {
      if (c.done || c.evicted || !c.waiting) continue;
      if (!victim || held[c.remoteAddress] > held[victim->remoteAddress]) victim = &c;
    }
  }
  if (!victim) return false;
  victim->evicted = true;
  victim->socket->shutdown();
  return true;
}

void CgHttpServer::serve(Connection* connection) {
  CgSocket& socket = *connection->socket;
  CgHttpRequest request;
  request.socket = &socket;
  request.localAddress = socket.localAddress();
  request.remoteAddress = socket.remoteAddress();
  auto setWaiting = [&](bool waiting) {
    std::lock_guard lock(mutex_);
    connection->waiting = waiting;
  };
  while (true) {
    setWaiting(true);
    CgHttpReadResult result = readHttpRequest(socket, request, limits_.http);
    setWaiting(false);
    if (result == CgHttpReadResult::closed) break;
    if (result == CgHttpReadResult::malformed) {
      CgHttpResponse bad = CgHttpResponse::bare(400);
      bad.headers.set("Connection", "close");
      request.postResponse(std::move(bad));
      break;
    }
    if (request.version == "HTTP/1.1" && !request.headers.has("HOST")) {
      request.postResponse(CgHttpResponse::bare(400));
    } else if (listener_) {
      listener_(request);
      if (!request.responded) request.postResponse(CgHttpResponse::bare(404));
    } else {
      request.postResponse(CgHttpResponse::bare(404));
    }
    // An answer cut short leaves nothing to go on with; the time-out that cut it is also what
    // bounds a reader that never reads.
    if (socket.sendFailed() || request.version == "HTTP/1.0" ||
        equalsIgnoreCase(request.headers.value("Connection"), "close"))
      break;
  }
  // Unsent answers are dropped with a reset, not left queued for a peer that does not read.
  if (socket.sendFailed()) socket.resetOnClose();
  // Closed here (under the lock stop() shuts connections down with), so that a peer still
  // sending learns of it at once.
  std::lock_guard lock(mutex_);
  socket.close();
  connection->done = true;
}

}  // namespace lumra::upnp
