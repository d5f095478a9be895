#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/FMDB/FMDatabase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// One database handle shared between threads: every piece of work runs synchronously, one at a
// time, on the queue's private serial queue. Work must not use the same queue again from inside
// (that throws std::logic_error).
class FMDatabaseQueue : public std::enable_shared_from_this<FMDatabaseQueue> {
  // Only databaseQueueWithPath makes queues, so every queue lives in a shared_ptr.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using DatabaseBlock = std::function<void(FMDatabase* db)>;
  using TransactionBlock = std::function<void(FMDatabase* db, bool* rollback)>;

  // A queue over the database at path, opened at once; nullptr when it cannot be opened.
  static std::shared_ptr<FMDatabaseQueue> databaseQueueWithPath(std::string path);
  FMDatabaseQueue(Passkey, std::string path);

  const std::string& path() const { return path_; }
  // Closes the handle; the next piece of work opens it again.
  void close();
  // Runs block with the handle (nullptr when it could not be opened again).
  void inDatabase(const DatabaseBlock& block);
  // Runs block inside an exclusive transaction, rolled back when the block sets *rollback and
  // committed otherwise.
  void inTransaction(const TransactionBlock& block);
  void inDeferredTransaction(const TransactionBlock& block);
  void beginTransaction(bool useDeferred, const TransactionBlock& block);
  // Runs block inside a fresh savepoint, rolled back when the block sets *rollback and released
  // otherwise; answers the error of starting or ending the savepoint.
  std::optional<Error> inSavePoint(const TransactionBlock& block);

 private:
  // The open handle, opened again after close; nullptr when that fails. On the queue only.
  FMDatabase* database();

  const std::string path_;
  std::unique_ptr<FMDatabase> db_;
  // Private serial queue: one piece of work at a time; work dispatched from a block already on
  // it is refused with an exception instead of deadlocking.
  dispatch_queue_t queue_;
};

}  // namespace lumra
