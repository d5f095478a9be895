/*
 * Hands out open handles on one database file and takes them back, keeping idle and checked-out
 * handles in two lists that only blocks run through executeLocked touch. executeLocked waits for
 * its block on the private serial lock queue, so changes to the lists never overlap. The in*
 * helpers wrap the caller's block between db and pushDatabaseBackInPool, adding a transaction or
 * savepoint when asked. The caller's block runs outside the lock queue, so other threads can check
 * handles in and out meanwhile.
 */
#include "foundation/FMDB/FMDatabasePool.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lumra {

namespace {

std::string poolLabel(const void* owner) {
  char label[64];
  std::snprintf(label, sizeof label, "fmdb.<FMDatabasePool: %p>", owner);
  return label;
}

}  // namespace

std::shared_ptr<FMDatabasePool> FMDatabasePool::databasePoolWithPath(std::string path) {
  return std::make_shared<FMDatabasePool>(std::move(path));
}

FMDatabasePool::FMDatabasePool(std::string path)
    : path_(std::move(path)), lockQueue_(dispatch_queue_create(poolLabel(this).c_str(), DISPATCH_QUEUE_SERIAL)) {}

void FMDatabasePool::executeLocked(const std::function<void()>& block) { dispatch_sync(lockQueue_, block); }

std::shared_ptr<FMDatabase> FMDatabasePool::db() {
  std::shared_ptr<FMDatabase> database;
  executeLocked([&] {
    if (!databaseInPool_.empty()) {
      // Reuses the handle pushed back last: with idle [A, B] the caller gets B, which joins the
      // checked-out list.
      database = std::move(databaseInPool_.back());
      databaseInPool_.pop_back();
      databaseOutPool_.push_back(database);
      return;
    }
    const unsigned long maximum = maximumNumberOfDatabases_.load();
    // The limit counts idle and checked-out handles together: with maximum 2, two handles out and
    // none idle, the result stays nullptr; 0 skips the check.
    if (maximum > 0 && databaseOutPool_.size() + databaseInPool_.size() >= maximum) return;
    auto fresh = FMDatabase::databaseWithPath(path_);
    // A handle that fails to open joins neither list, so it never counts toward the limit.
    if (!fresh->open()) return;
    FMDatabasePoolDelegate* delegate = delegate_.load();
    // The delegate is asked while the lock queue is held; no delegate or an empty answer accepts
    // the handle, and only an explicit false closes and drops it.
    std::optional<bool> accepted =
        delegate ? delegate->databasePool(this, fresh.get()) : std::nullopt;
    if (accepted.has_value() && !*accepted) {
      fresh->close();
      return;
    }
    databaseOutPool_.push_back(fresh);
    database = std::move(fresh);
  });
  return database;
}

void FMDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& database) {
  if (!database) return;
  bool alreadyIn = false;
  executeLocked([&] {
    // Only the idle list is searched; a handle found there throws, otherwise it moves from the
    // checked-out list to the idle one.
    if (std::find(databaseInPool_.begin(), databaseInPool_.end(), database) !=
        databaseInPool_.end()) {
      alreadyIn = true;
      return;
    }
    databaseInPool_.push_back(database);
    std::erase(databaseOutPool_, database);
  });
  // Raised outside the lock queue so that the queue is free again when the caller catches it.
  if (alreadyIn) {
    throw std::logic_error(
        "Database already in pool: The FMDatabase being put back into the pool is already "
        "present in the pool");
  }
}

std::size_t FMDatabasePool::countOfCheckedInDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseInPool_.size(); });
  return count;
}

std::size_t FMDatabasePool::countOfCheckedOutDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseOutPool_.size(); });
  return count;
}

std::size_t FMDatabasePool::countOfOpenDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseInPool_.size() + databaseOutPool_.size(); });
  return count;
}

void FMDatabasePool::releaseAllDatabases() {
  std::vector<std::shared_ptr<FMDatabase>> idle;
  std::vector<std::shared_ptr<FMDatabase>> out;
  executeLocked([&] {
    // Swapping into locals empties both lists under the lock, while the handles themselves are let
    // go when idle and out leave scope, after the lock queue is free again.
    idle.swap(databaseInPool_);
    out.swap(databaseOutPool_);
  });
}

void FMDatabasePool::inDatabase(const DatabaseBlock& block) {
  std::shared_ptr<FMDatabase> database = db();
  block(database.get());
  pushDatabaseBackInPool(database);
}

void FMDatabasePool::inTransaction(const TransactionBlock& block) {
  beginTransaction(false, block);
}

void FMDatabasePool::inDeferredTransaction(const TransactionBlock& block) {
  beginTransaction(true, block);
}

void FMDatabasePool::beginTransaction(bool useDeferred, const TransactionBlock& block) {
  std::shared_ptr<FMDatabase> database = db();
  // With no handle every database step is skipped, yet block still runs with nullptr and its
  // *rollback is ignored.
  if (database && useDeferred) database->beginDeferredTransaction();
  if (database && !useDeferred) database->beginTransaction();
  bool shouldRollback = false;
  block(database.get(), &shouldRollback);
  if (database && shouldRollback) database->rollback();
  if (database && !shouldRollback) database->commit();
  pushDatabaseBackInPool(database);
}

std::optional<Error> FMDatabasePool::inSavePoint(const TransactionBlock& block) {
  // One counter serves every pool, hence atomic: names run savePoint0, savePoint1 and so on, so no
  // two calls share a name.
  static std::atomic<long> counter{0};
  const std::string name = "savePoint" + std::to_string(counter.fetch_add(1));
  std::shared_ptr<FMDatabase> database = db();
  if (!database) return std::nullopt;
  std::optional<Error> result;
  Error error;
  if (database->startSavePointWithName(name, &error)) {
    bool shouldRollback = false;
    block(database.get(), &shouldRollback);
    // Rolling back keeps the savepoint (and a transaction it began) open; releasing ends both.
    bool ended = shouldRollback ? database->rollbackToSavePointWithName(name, &error) &&
                                      database->releaseSavePointWithName(name, &error)
                                : database->releaseSavePointWithName(name, &error);
    if (!ended) result = error;
  } else {
    result = error;
  }
  pushDatabaseBackInPool(database);
  return result;
}

}  // namespace lumra
