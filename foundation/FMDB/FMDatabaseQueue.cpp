/*
 * Serialises all use of one database handle: each public method runs its work with dispatch_sync
 * on the private serial queue, so work from different threads never overlaps and each caller waits
 * for its own. The handle is opened by the constructor, closed by close and opened again lazily by
 * database the next time work runs.
 */
#include "foundation/FMDB/FMDatabaseQueue.h"

#include <atomic>
#include <cstdio>

namespace lumra {

namespace {

std::string queueLabel(const void* owner) {
  char label[64];
  std::snprintf(label, sizeof label, "fmdb.<FMDatabaseQueue: %p>", owner);
  return label;
}

}  // namespace

std::shared_ptr<FMDatabaseQueue> FMDatabaseQueue::databaseQueueWithPath(std::string path) {
  auto queue = std::make_shared<FMDatabaseQueue>(Passkey{}, std::move(path));
  // The constructor leaves db_ empty when the first open fails, which the factory turns into
  // nullptr.
  if (!queue->db_) return nullptr;
  return queue;
}

FMDatabaseQueue::FMDatabaseQueue(Passkey, std::string path)
    : path_(std::move(path)), queue_(dispatch_queue_create(queueLabel(this).c_str(), DISPATCH_QUEUE_SERIAL)) {
  auto db = std::make_unique<FMDatabase>(path_);
  if (db->open()) db_ = std::move(db);
}

FMDatabase* FMDatabaseQueue::database() {
  if (!db_) {
    auto db = std::make_unique<FMDatabase>(path_);
    if (db->open()) db_ = std::move(db);
  }
  return db_.get();
}

void FMDatabaseQueue::close() {
  // Holding self keeps the queue alive until the synchronous work returns; shared_from_this works
  // because Passkey leaves the factory's shared_ptr as the only way to build a queue.
  auto self = shared_from_this();
  dispatch_sync(queue_, [this] {
    if (db_) db_->close();
    db_.reset();
  });
}

void FMDatabaseQueue::inDatabase(const DatabaseBlock& block) {
  auto self = shared_from_this();
  dispatch_sync(queue_, [&] { block(database()); });
}

void FMDatabaseQueue::inTransaction(const TransactionBlock& block) {
  beginTransaction(false, block);
}

void FMDatabaseQueue::inDeferredTransaction(const TransactionBlock& block) {
  beginTransaction(true, block);
}

void FMDatabaseQueue::beginTransaction(bool useDeferred, const TransactionBlock& block) {
  auto self = shared_from_this();
  dispatch_sync(queue_, [&] {
    FMDatabase* db = database();
    // With no handle, both transaction steps and the commit or rollback are skipped, but block
    // still runs with nullptr.
    if (db && useDeferred) db->beginDeferredTransaction();
    if (db && !useDeferred) db->beginTransaction();
    bool shouldRollback = false;
    block(db, &shouldRollback);
    if (db && shouldRollback) db->rollback();
    if (db && !shouldRollback) db->commit();
  });
}

std::optional<Error> FMDatabaseQueue::inSavePoint(const TransactionBlock& block) {
  static std::atomic<long> counter{0};
  auto self = shared_from_this();
  std::optional<Error> result;
  dispatch_sync(queue_, [&] {
    // The counter is shared by all queues, hence atomic; names run savePoint0, savePoint1 and so
    // on.
    const std::string name = "savePoint" + std::to_string(counter.fetch_add(1));
    FMDatabase* db = database();
    if (!db) return;
    Error error;
    if (!db->startSavePointWithName(name, &error)) {
      result = error;
      return;
    }
    bool shouldRollback = false;
    block(db, &shouldRollback);
    // Rolling back keeps the savepoint (and a transaction it began) open; releasing ends both.
    bool ended = shouldRollback ? db->rollbackToSavePointWithName(name, &error) &&
                                      db->releaseSavePointWithName(name, &error)
                                : db->releaseSavePointWithName(name, &error);
    if (!ended) result = error;
  });
  return result;
}

}  // namespace lumra
