#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CFNetwork/HTTPClientConnection.h"

namespace lumra {

// The kept-alive connections of persistent HTTP streams, one idle connection per stream
// identifier ("ASIStreamID"). A stream whose reply ended cleanly parks its connection here; the
// next stream with the same identifier takes it over. The parking stream stays its owner until
// then, so closing that stream closes the parked connection, while closing it after another
// stream took the connection leaves the connection alone. Thread-safe.
class HTTPConnectionRegistry {
 public:
  static HTTPConnectionRegistry& shared();

  // Takes the connection parked for streamID when it reaches the same place (equal key) and is
  // still alive; a dead or different one is closed and forgotten. nullptr when none fits. The
  // connection handed out is marked reused.
  std::shared_ptr<HTTPClientConnection> checkOut(std::int64_t streamID, const std::string& key);
  // Parks an idle connection for streamID on behalf of the stream numbered owner, closing any
  // other connection parked for that identifier.
  void checkIn(std::int64_t streamID, std::shared_ptr<HTTPClientConnection> connection,
               std::uint64_t owner);
  // The stream numbered owner closed: the connection it parked for streamID is closed unless a
  // newer stream has taken it.
  void ownerClosed(std::int64_t streamID, std::uint64_t owner);
  // Closes the connection parked for streamID, if any (the client's pool expired it).
  void expire(std::int64_t streamID);
  // Closes every parked connection.
  void closeAll();
  std::size_t idleCount() const;

 private:
  struct Parked {
    std::shared_ptr<HTTPClientConnection> connection;
    std::uint64_t owner;
  };

  mutable std::mutex mutex_;
  std::map<std::int64_t, Parked> parked_;
};

}  // namespace lumra
