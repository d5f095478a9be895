/*
 * Checks FMDatabaseQueue, which runs each block of work on one FMDatabase handle, one block at a
 * time. SetUp creates table t through the queue, while count() opens a separate connection on the
 * same file, so it sees only committed rows. The tests cover an unopenable path, inserts from many
 * threads, transactions and savepoints, reopening after close, and a block that calls back into
 * its own queue.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/FMDB/FMDatabaseQueue.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class FMDatabaseQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = FMDatabaseQueue::databaseQueueWithPath(dir.file("queue.sqlite"));
    ASSERT_NE(queue, nullptr);
    queue->inDatabase([](FMDatabase* db) { ASSERT_TRUE(db->executeUpdate("create table t (a)")); });
  }
  int count() {
    // A fresh connection each time, so the count never comes from uncommitted work on the queue's
    // handle.
    FMDatabase reader(dir.file("queue.sqlite"));
    EXPECT_TRUE(reader.open());
    return reader.intForQuery("select count(*) from t");
  }

  test::TempDir dir;
  std::shared_ptr<FMDatabaseQueue> queue;
};

TEST_F(FMDatabaseQueueTest, UnopenablePathGivesNoQueue) {
  // The parent folder does not exist, so the factory returns null instead of a queue.
  EXPECT_EQ(FMDatabaseQueue::databaseQueueWithPath(dir.file("missing/folder/q.sqlite")), nullptr);
}

TEST_F(FMDatabaseQueueTest, WorkFromManyThreadsIsSerialised) {
  constexpr int kThreads = 8;
  constexpr int kInserts = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kInserts; ++i) {
        queue->inDatabase([&](FMDatabase* db) {
          EXPECT_TRUE(db->executeUpdate("insert into t values (?)", t * kInserts + i));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads × 50 inserts = 400 rows: none is lost when the calls are made together.
  EXPECT_EQ(count(), kThreads * kInserts);
}

TEST_F(FMDatabaseQueueTest, TransactionsAndSavepoints) {
  queue->inTransaction([](FMDatabase* db, bool* rollback) {
    EXPECT_TRUE(db->inTransaction());
    db->executeUpdate("insert into t values (1)");
    *rollback = true;
  });
  EXPECT_EQ(count(), 0);  // the file is unchanged
  queue->inDeferredTransaction(
      [](FMDatabase* db, bool*) { db->executeUpdate("insert into t values (2)"); });
  EXPECT_EQ(count(), 1);

  // A savepoint rolled back at the block's request is not an error.
  auto error = queue->inSavePoint([](FMDatabase* db, bool* rollback) {
    db->executeUpdate("insert into t values (3)");
    *rollback = true;
  });
  EXPECT_FALSE(error.has_value());
  EXPECT_FALSE(queue->inSavePoint(
      [](FMDatabase* db, bool*) { db->executeUpdate("insert into t values (4)"); }));
  // Rows 2 and 4 remain; 1 and 3 were rolled back.
  EXPECT_EQ(count(), 2);
}

TEST_F(FMDatabaseQueueTest, CloseThenReopenOnDemand) {
  FMDatabase* first = nullptr;
  queue->inDatabase([&](FMDatabase* db) { first = db; });
  queue->close();
  // After close, the next block gets a handle that has been opened again, not a closed one.
  queue->inDatabase([&](FMDatabase* db) {
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->databaseExists());
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
  });
  EXPECT_EQ(count(), 1);
}

TEST_F(FMDatabaseQueueTest, WorkThatUsesItsOwnQueueFailsInsteadOfHanging) {
  // A block that queues more work on its own queue gets a logic_error instead of waiting on itself
  // forever.
  EXPECT_THROW(queue->inDatabase([&](FMDatabase*) { queue->inDatabase([](FMDatabase*) {}); }),
               std::logic_error);
  bool ran = false;
  // The queue still runs work after the nested call has thrown.
  queue->inDatabase([&](FMDatabase* db) { ran = db != nullptr; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace lumra
