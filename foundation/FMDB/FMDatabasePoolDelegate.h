#pragma once

#include <optional>

namespace lumra {

class FMDatabase;
class FMDatabasePool;

// Optional veto over the handles a pool opens. Called on the pool's lock queue, so it must not
// call the pool back.
class FMDatabasePoolDelegate {
 public:
  virtual ~FMDatabasePoolDelegate() = default;
  // databasePool:shouldAddDatabaseToPool: answers whether a freshly opened handle joins the
  // pool; nothing (the default) means "not answered", which accepts it.
  virtual std::optional<bool> databasePool(FMDatabasePool* pool, FMDatabase* database) {
    return std::nullopt;
  }
};

}  // namespace lumra
