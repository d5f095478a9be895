#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMDatabasePoolDelegate.h"
#include "platform/dispatch/dispatch.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// Open handles on one database file, handed out one per user: db checks a handle out (reusing an
// idle one or opening a new one) and pushDatabaseBackInPool checks it back in. The lists are
// kept on the pool's private serial lock queue; a handle itself is used by the thread that
// holds it.
class FMDatabasePool {
 public:
  using DatabaseBlock = std::function<void(FMDatabase* db)>;
  using TransactionBlock = std::function<void(FMDatabase* db, bool* rollback)>;

  static std::shared_ptr<FMDatabasePool> databasePoolWithPath(std::string path);
  explicit FMDatabasePool(std::string path);
  FMDatabasePool(const FMDatabasePool&) = delete;
  FMDatabasePool& operator=(const FMDatabasePool&) = delete;

  const std::string& path() const { return path_; }
  // Not owned; whoever sets it clears it before it goes away.
  FMDatabasePoolDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(FMDatabasePoolDelegate* delegate) { delegate_.store(delegate); }
  // Most handles open at once (idle and handed out); 0, the default, means no limit.
  unsigned long maximumNumberOfDatabasesToCreate() const {
    return maximumNumberOfDatabases_.load();
  }
  void setMaximumNumberOfDatabasesToCreate(unsigned long maximum) {
    maximumNumberOfDatabases_.store(maximum);
  }

  // Checks a handle out: the most recently returned idle one, else a newly opened one. nullptr
  // when the limit is reached, the database cannot be opened or the delegate refuses the handle.
  std::shared_ptr<FMDatabase> db();
  // Checks a handle in (nullptr is ignored). Throws std::logic_error ("Database already in
  // pool") when the handle is already idle in the pool.
  void pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& database);

  std::size_t countOfCheckedInDatabases();
  std::size_t countOfCheckedOutDatabases();
  std::size_t countOfOpenDatabases();
  // Forgets every handle; each closes once nobody holds it any more.
  void releaseAllDatabases();

  // Checks a handle out, runs block with it (nullptr when none could be had) and checks it in.
  void inDatabase(const DatabaseBlock& block);
  // As inDatabase, inside an exclusive transaction that is rolled back when the block sets
  // *rollback and committed otherwise.
  void inTransaction(const TransactionBlock& block);
  void inDeferredTransaction(const TransactionBlock& block);
  void beginTransaction(bool useDeferred, const TransactionBlock& block);
  // As inDatabase, inside a fresh savepoint rolled back or released by the flag; answers the
  // error of starting or ending the savepoint.
  std::optional<Error> inSavePoint(const TransactionBlock& block);
  // Runs block on the lock queue and waits for it.
  void executeLocked(const std::function<void()>& block);

 private:
  const std::string path_;
  // Private serial queue: one piece of work at a time; work dispatched from a block already on
  // it is refused with an exception instead of deadlocking.
  dispatch_queue_t lockQueue_;
  std::atomic<FMDatabasePoolDelegate*> delegate_{nullptr};
  std::atomic<unsigned long> maximumNumberOfDatabases_{0};
  // Touched on the lock queue only.
  std::vector<std::shared_ptr<FMDatabase>> databaseInPool_;
  std::vector<std::shared_ptr<FMDatabase>> databaseOutPool_;
};

}  // namespace lumra
