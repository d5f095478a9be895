/*
 * Tests DDAbstractDatabaseLogger's batching and pruning through a SQLite subclass. db_log buffers
 * accepted messages, db_save writes them in one transaction, and db_delete removes rows older than
 * the max age. The tests use a virtual clock to drive the save threshold, save interval and max
 * age, then count saves, deletes and stored rows. Every buffer, counter and database access goes
 * through one mutex, so the test thread can read counts while the logger's queue writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "logging/DDAbstractDatabaseLogger.h"
#include "logging/DDLog.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Keeps accepted messages in memory and writes them to an SQLite table on each save; deletes rows
// older than maxAge. Messages whose text starts with "skip" are refused.
class SqliteLogger : public DDAbstractDatabaseLogger {
 public:
  explicit SqliteLogger(const std::string& path)
      : DDAbstractDatabaseLogger("test.sqlite"), db_(path) {
    db_.open();
    db_.executeUpdate("CREATE TABLE logs (time REAL, text TEXT)");
  }

  int saves() const { return counter(saves_); }
  int deletes() const { return counter(deletes_); }
  // Returns -1 when the query fails or yields no row, which keeps that case apart from an empty
  // table (0).
  int rows() {
    std::lock_guard lock(mutex_);
    auto result = db_.executeQuery("SELECT count(*) FROM logs");
    return result && result->next() ? result->intForColumnIndex(0) : -1;
  }

 protected:
  // Returning false refuses the entry, and the first test checks that refused entries do not count
  // toward the save threshold.
  bool db_log(const DDLogMessage& message) override {
    if (message.logMsg.starts_with("skip")) return false;
    std::lock_guard lock(mutex_);
    pending_.push_back({message.timestamp.secondsSince1970, message.logMsg});
    return true;
  }
  // The buffer is cleared only after the commit, and saves_ goes up on every call, even when
  // nothing was pending.
  void db_save() override {
    std::lock_guard lock(mutex_);
    db_.beginTransaction();
    for (const auto& [time, text] : pending_) {
      db_.executeUpdate("INSERT INTO logs (time, text) VALUES (?, ?)", time, text);
    }
    db_.commit();
    pending_.clear();
    ++saves_;
  }
  void db_delete() override {
    TimeInterval age = maxAge();  // on the logger's queue: read directly
    std::lock_guard lock(mutex_);
    // Example: with maxAge 150 at virtual time 301 the cutoff is 151, so "old" (time 0) goes and
    // "new" (time 200) stays.
    db_.executeUpdate("DELETE FROM logs WHERE time < ?", Clock::shared().now() - age);
    ++deletes_;
  }

 private:
  // Takes a reference so that the member is read while the lock is held.
  int counter(const int& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  // Mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  FMDatabase db_;
  std::vector<std::pair<double, std::string>> pending_;
  int saves_ = 0;
  int deletes_ = 0;
};

class DDAbstractDatabaseLoggerTest : public test::LoggingTest {
 protected:
  std::shared_ptr<SqliteLogger> addLogger() {
    auto logger = std::make_shared<SqliteLogger>(dir_.file("logs.sqlite"));
    DDLog::addLogger(logger);
    // Flushes so that whatever adding the logger queued has run before the test logs or moves the
    // clock.
    DDLog::flushLog();
    return logger;
  }
  static void info(const char* text) { DDLogInfo("%s", text); }

  test::ScopedVirtualClock clock_;
  test::TempDir dir_;
};

TEST_F(DDAbstractDatabaseLoggerTest, SavesInBatchesOfTheThresholdCountingOnlyAcceptedEntries) {
  auto logger = addLogger();
  logger->setSaveThreshold(5);
  EXPECT_EQ(logger->saveThreshold(), 5u);
  // Four of these are accepted and three refused, which stays below 5, so no save is triggered by
  // the threshold.
  for (const char* text : {"a", "skip 1", "b", "c", "skip 2", "skip 3", "d"}) info(text);
  DDLog::flushLog();
  // flush saves; what matters is that the refused entries never counted towards a save.
  EXPECT_EQ(logger->saves(), 1);
  EXPECT_EQ(logger->rows(), 4);

  for (const char* text : {"e", "f", "g", "h"}) info(text);
  EXPECT_EQ(logger->saveThreshold(), 5u);  // drains the logger's queue
  EXPECT_EQ(logger->saves(), 1);
  info("i");
  // "i" is the fifth accepted entry since the last save.
  EXPECT_TRUE(test::runUntil([&] { return logger->saves() == 2; }));
  EXPECT_EQ(logger->rows(), 9);
  info("j");
  EXPECT_EQ(logger->saveThreshold(), 5u);
  EXPECT_EQ(logger->saves(), 2) << "the count starts again after a save";
}

TEST_F(DDAbstractDatabaseLoggerTest, ALoweredThresholdThatIsReachedSavesAtOnce) {
  auto logger = addLogger();
  for (const char* text : {"a", "b", "c"}) info(text);
  // Three entries are already pending, so the lowered threshold is met immediately.
  logger->setSaveThreshold(3);
  EXPECT_TRUE(test::runUntil([&] { return logger->saves() == 1; }));
  EXPECT_EQ(logger->rows(), 3);
}

TEST_F(DDAbstractDatabaseLoggerTest, SaveTimerRunsFromTheFirstUnsavedEntry) {
  auto logger = addLogger();
  EXPECT_EQ(logger->saveInterval(), 60);
  info("a");
  EXPECT_EQ(logger->saveInterval(), 60);  // the entry is counted
  // The timer started at "a" (time 0); "b" at 30 does not restart it, so nothing is saved at 59
  // and both rows are saved by 61.
  clock_.advance(30);
  info("b");
  clock_.advance(29);
  EXPECT_EQ(logger->saveInterval(), 60);
  EXPECT_EQ(logger->saves(), 0);
  clock_.advance(2);
  EXPECT_TRUE(test::runUntil([&] { return logger->saves() == 1; }));
  EXPECT_EQ(logger->rows(), 2);

  // A shorter interval applies to the next batch.
  logger->setSaveInterval(10);
  info("c");
  EXPECT_EQ(logger->saveInterval(), 10);
  clock_.advance(10);
  EXPECT_TRUE(test::runUntil([&] { return logger->saves() == 2; }));

  // Without an interval only the threshold, flush or removal saves.
  logger->setSaveInterval(0);
  info("d");
  EXPECT_EQ(logger->saveInterval(), 0);
  clock_.advance(3600);
  EXPECT_EQ(logger->saveInterval(), 0);
  EXPECT_EQ(logger->saves(), 2);
  // Removal saves the pending "d", which brings the table to 4 rows.
  DDLog::removeLogger(logger);
  DDLog::flushLog();
  EXPECT_TRUE(test::runUntil([&] { return logger->saves() == 3; }));
  EXPECT_EQ(logger->rows(), 4);
}

TEST_F(DDAbstractDatabaseLoggerTest, DeletesOldEntriesOnTheDeleteTimerAndWhenMaxAgeDrops) {
  auto logger = addLogger();
  logger->setSaveThreshold(1);
  info("old");
  clock_.advance(200);
  info("new");
  EXPECT_TRUE(test::runUntil([&] { return logger->rows() == 2; }));

  clock_.advance(101);  // the first delete, 300 s after the logger was added
  EXPECT_TRUE(test::runUntil([&] { return logger->deletes() == 1; }));
  EXPECT_EQ(logger->rows(), 2) << "nothing is a week old";

  logger->setMaxAge(150);  // lower: deletes at once
  EXPECT_TRUE(test::runUntil([&] { return logger->deletes() == 2; }));
  EXPECT_EQ(logger->rows(), 1);

  // Raising the age, or setting the same value again, runs no delete.
  logger->setMaxAge(1000);  // higher: nothing more
  logger->setMaxAge(1000);
  EXPECT_EQ(logger->maxAge(), 1000);
  EXPECT_EQ(logger->deletes(), 2);

  logger->setMaxAge(0);  // never: the delete timer goes
  EXPECT_EQ(logger->maxAge(), 0);
  // With max age 0 no further delete happens, however far the clock moves.
  clock_.advance(3600);
  EXPECT_EQ(logger->maxAge(), 0);
  EXPECT_EQ(logger->deletes(), 2);
}

}  // namespace
}  // namespace lumra
