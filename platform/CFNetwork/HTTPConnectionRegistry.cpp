/*
 * Keeps at most one idle connection per stream identifier in a mutex-guarded map, each tagged with
 * the number of the stream that parked it. checkIn stores an entry and checkOut removes one to
 * hand it out, while ownerClosed, expire and closeAll remove entries and close them. Every method
 * edits the map under the lock and calls close() only after releasing it, so no connection is
 * closed while the registry is locked.
 */
#include "platform/CFNetwork/HTTPConnectionRegistry.h"

#include <vector>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

HTTPConnectionRegistry& HTTPConnectionRegistry::shared() {
  static NoDestructor<HTTPConnectionRegistry> registry;
  return *registry;
}

std::shared_ptr<HTTPClientConnection> HTTPConnectionRegistry::checkOut(std::int64_t streamID,
                                                                       const std::string& key) {
  std::shared_ptr<HTTPClientConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = parked_.find(streamID);
    if (it == parked_.end()) return nullptr;
    // The entry is removed whatever follows: a mismatched or dead connection is closed and is not
    // put back.
    connection = std::move(it->second.connection);
    parked_.erase(it);
  }
  if (connection->key() != key || !connection->isAliveWhileIdle()) {
    connection->close();
    return nullptr;
  }
  connection->markReused();
  return connection;
}

void HTTPConnectionRegistry::checkIn(std::int64_t streamID,
                                     std::shared_ptr<HTTPClientConnection> connection,
                                     std::uint64_t owner) {
  std::shared_ptr<HTTPClientConnection> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates the slot on first use; a later check-in for the same identifier
    // overwrites both connection and owner, so the earlier owner's ownerClosed no longer matches.
    Parked& slot = parked_[streamID];
    replaced = std::exchange(slot.connection, std::move(connection));
    slot.owner = owner;
  }
  if (replaced) replaced->close();
}

void HTTPConnectionRegistry::ownerClosed(std::int64_t streamID, std::uint64_t owner) {
  std::shared_ptr<HTTPClientConnection> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = parked_.find(streamID);
    // An owner mismatch means a newer stream parked under this identifier, so its connection is
    // left alone.
    if (it == parked_.end() || it->second.owner != owner) return;
    closing = std::move(it->second.connection);
    parked_.erase(it);
  }
  closing->close();
}

void HTTPConnectionRegistry::expire(std::int64_t streamID) {
  std::shared_ptr<HTTPClientConnection> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = parked_.find(streamID);
    if (it == parked_.end()) return;
    closing = std::move(it->second.connection);
    parked_.erase(it);
  }
  closing->close();
}

void HTTPConnectionRegistry::closeAll() {
  std::map<std::int64_t, Parked> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the registry under the lock; the taken connections are closed afterwards.
    all.swap(parked_);
  }
  for (auto& [id, parked] : all) parked.connection->close();
}

std::size_t HTTPConnectionRegistry::idleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parked_.size();
}

}  // namespace lumra
