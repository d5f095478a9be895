/*
 * Checks FMDatabasePool, which hands out FMDatabase handles on one file, up to a settable maximum,
 * and takes them back for reuse. SetUp creates table t through inDatabase, and count() reads it
 * back through the pool the same way. The tests cover the checkout limit and reuse, checking a
 * handle in twice, a delegate consulted on a new handle, many threads mixing transactions with
 * plain inserts, and rollback of transactions and savepoints.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/FMDB/FMDatabasePool.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class FMDatabasePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = FMDatabasePool::databasePoolWithPath(dir.file("pool.sqlite"));
    pool->inDatabase([](FMDatabase* db) {
      ASSERT_NE(db, nullptr);
      ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    });
  }
  int count() {
    // n stays -1 if the callback never runs, a value no real count can take.
    int n = -1;
    pool->inDatabase([&](FMDatabase* db) { n = db->intForQuery("select count(*) from t"); });
    return n;
  }

  test::TempDir dir;
  std::shared_ptr<FMDatabasePool> pool;
};

TEST_F(FMDatabasePoolTest, MaximumAndReuse) {
  // SetUp left a handle checked in, so releasing everything makes the counts start from zero.
  pool->releaseAllDatabases();
  EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
  pool->setMaximumNumberOfDatabasesToCreate(2);
  auto first = pool->db();
  auto second = pool->db();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // At the limit of 2, a third request returns null instead of waiting for a handle.
  EXPECT_EQ(pool->db(), nullptr);
  EXPECT_EQ(pool->countOfCheckedOutDatabases(), 2u);

  pool->pushDatabaseBackInPool(first);
  EXPECT_EQ(pool->countOfCheckedInDatabases(), 1u);
  EXPECT_EQ(pool->countOfCheckedOutDatabases(), 1u);
  auto again = pool->db();
  // The checked-in handle is handed out again instead of a new one, so the open count stays at 2.
  EXPECT_EQ(again, first);
  EXPECT_TRUE(again->databaseExists());
  EXPECT_EQ(pool->countOfOpenDatabases(), 2u);

  // inDatabase at the limit gets no handle.
  bool gotNone = false;
  // second and again are both checked out here, so the limit of 2 is already reached.
  pool->inDatabase([&](FMDatabase* db) { gotNone = db == nullptr; });
  EXPECT_TRUE(gotNone);
}

TEST_F(FMDatabasePoolTest, CheckingInTwiceThrows) {
  auto db = pool->db();
  pool->pushDatabaseBackInPool(db);
  try {
    pool->pushDatabaseBackInPool(db);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("Database already in pool"), std::string::npos);
  }
  EXPECT_EQ(pool->countOfCheckedInDatabases(), 1u);  // the pool is still usable
  // A null push is expected to return without throwing.
  pool->pushDatabaseBackInPool(nullptr);
}

TEST_F(FMDatabasePoolTest, DelegateCanRefuseAHandle) {
  struct Refuse : FMDatabasePoolDelegate {
    std::optional<bool> databasePool(FMDatabasePool*, FMDatabase* db) override {
      ++asked;
      return !db->databaseExists();
    }
    int asked = 0;
  } refuse;
  pool->releaseAllDatabases();
  pool->setDelegate(&refuse);
  // With the delegate set, the one new handle is put to it once, db() gives null, and no handle is
  // counted as open.
  EXPECT_EQ(pool->db(), nullptr);
  EXPECT_EQ(refuse.asked, 1);
  EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
  pool->setDelegate(nullptr);
  // Clearing the delegate lets the pool create handles again.
  EXPECT_NE(pool->db(), nullptr);
}

TEST_F(FMDatabasePoolTest, ManyThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Rounds with i % 5 == 0 (i = 0, 5, 10, 15, 20) roll back both of their inserts.
        pool->inTransaction([&](FMDatabase* db, bool* rollback) {
          ASSERT_NE(db, nullptr);
          EXPECT_TRUE(db->executeUpdate("insert into t values (?)", t));
          EXPECT_TRUE(db->executeUpdate("insert into t values (?)", t));
          *rollback = i % 5 == 0;  // one round in five is undone
        });
        pool->inDatabase([&](FMDatabase* db) {
          EXPECT_TRUE(db->executeUpdate("insert into t values (?)", -t));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 × 25 = 200 plain inserts, plus 8 threads × 20 committed rounds × 2 inserts = 320, makes 520
  // rows.
  EXPECT_EQ(count(), kThreads * kRounds + kThreads * (kRounds - kRounds / 5) * 2);
  EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0u);
  // Each thread holds at most one handle at a time, so the pool never needs more than one per
  // thread.
  EXPECT_LE(pool->countOfOpenDatabases(), static_cast<std::size_t>(kThreads));
}

TEST_F(FMDatabasePoolTest, SavepointsAndRollback) {
  pool->inTransaction([](FMDatabase* db, bool* rollback) {
    db->executeUpdate("insert into t values (1)");
    *rollback = true;
  });
  EXPECT_EQ(count(), 0);
  // inSavePoint gives back no error even when the work asks for a rollback, so only the value 3
  // stays.
  EXPECT_FALSE(pool->inSavePoint([](FMDatabase* db, bool* rollback) {
    db->executeUpdate("insert into t values (2)");
    *rollback = true;
  }));
  EXPECT_FALSE(pool->inSavePoint(
      [](FMDatabase* db, bool*) { db->executeUpdate("insert into t values (3)"); }));
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace lumra
