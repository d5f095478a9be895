/*
 * Tests DDFileLogger against a DDLogFileManagerDefault subclass that records its archive and roll
 * notices. The tests cover synchronous error writes, flushing a burst, newline handling and the
 * defaults. They also cover rolling by size, by age, by rollLogFile and by removal, reuse or
 * archival of a file left from before, a listing that names a missing file, and many writer
 * threads. sortedLogFilePaths lists the newest file first, so paths[0] is the file being written.
 * filesLines reverses that listing so tests can read lines in order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <thread>

#include "logging/DDFileLogger.h"
#include "logging/DDLogFileFormatterDefault.h"
#include "logging/DDLogFileManagerDefault.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/EventLog.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::Exists;
using test::ReadFile;
using test::SplitLines;
using test::WriteFile;

// Records the file logger's notices.
class RecordingManager : public DDLogFileManagerDefault, public test::EventLog {
 public:
  using DDLogFileManagerDefault::DDLogFileManagerDefault;
  // The "archive " and "roll " prefixes let tests tell a file archived at start-up from one rolled
  // while logging.
  void didArchiveLogFile(const std::string& path) override { add("archive " + path); }
  void didRollAndArchiveLogFile(const std::string& path) override { add("roll " + path); }
};

class DDFileLoggerTest : public test::LoggingTest {
 protected:
  // Each test gets a new manager over a "Logs" folder in its own temporary directory.
  void SetUp() override { manager_ = std::make_shared<RecordingManager>(dir_.file("Logs")); }

  // A registered logger writing "<context>|<flag>|<text>" lines.
  std::shared_ptr<DDFileLogger> addLogger(std::uint64_t maximumFileSize = 0,
                                          double rollingFrequency = 0) {
    auto logger = std::make_shared<DDFileLogger>(manager_);
    logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
    logger->setMaximumFileSize(maximumFileSize);
    logger->setRollingFrequency(rollingFrequency);
    DDLog::addLogger(logger);
    return logger;
  }
  // Waits until every step queued for `logger` so far has run.
  void settle(const std::shared_ptr<DDFileLogger>& logger) {
    DDLog::flushLog();
    // An empty synchronous block returns only after every block queued before it on the logger's
    // queue has run, including work the logger queues itself that flushLog may not cover.
    dispatch_sync(logger->loggerQueue(), [] {});
  }
  // Lines of every log file, oldest file first.
  std::vector<std::vector<std::string>> filesLines() {
    std::vector<std::vector<std::string>> result;
    std::vector<std::string> paths = manager_->sortedLogFilePaths();
    // Iterates in reverse because the listing puts the newest file first.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
      result.push_back(SplitLines(ReadFile(*it)));
    }
    return result;
  }

  test::TempDir dir_;
  std::shared_ptr<RecordingManager> manager_;
};

TEST_F(DDFileLoggerTest, ErrorIsInTheFileWhenTheCallReturns) {
  addLogger();
  // The file is read without a flush, so an error must be written before DDLogError returns.
  DDLogError("disk full");
  std::vector<std::string> paths = manager_->sortedLogFilePaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(ReadFile(paths[0]), "0|1|disk full\n");
}

TEST_F(DDFileLoggerTest, FlushLogWaitsForABurst) {
  addLogger();
  for (int i = 0; i < 1000; ++i) DDLogInfo("burst %d", i);
  // Info messages are not waited for, so the flush is what makes all 1000 lines readable.
  DDLog::flushLog();
  auto files = filesLines();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].size(), 1000u);
  EXPECT_EQ(files[0][999], "0|4|burst 999");
}

// Passes messages through, except "skip"; "nl" already ends with a newline.
class SelectiveFormatter : public DDLogFormatter {
 public:
  std::optional<std::string> formatLogMessage(const DDLogMessage& message) override {
    // Returning nullopt drops the message, and the logger writes nothing for it.
    if (message.logMsg == "skip") return std::nullopt;
    if (message.logMsg == "nl") return std::string("nl\n");
    return message.logMsg;
  }
};

TEST_F(DDFileLoggerTest, NewlineAddedOnlyWhenMissingAndNothingForANullLine) {
  auto logger = addLogger();
  logger->setLogFormatter(std::make_shared<SelectiveFormatter>());
  DDLogError("plain");
  DDLogError("skip");
  DDLogError("nl");
  DDLogError("%s", "");
  logger->setLogFormatter(nullptr);
  DDLogError("raw");
  // "plain" gains a newline, "skip" writes nothing, "nl" keeps its single newline, the empty text
  // becomes a lone newline and "raw" is written unformatted.
  EXPECT_EQ(ReadFile(manager_->sortedLogFilePaths().front()), "plain\nnl\n\nraw\n");
}

TEST_F(DDFileLoggerTest, StartsWithTheDefaultFileFormatter) {
  auto logger = std::make_shared<DDFileLogger>(manager_);
  EXPECT_NE(std::dynamic_pointer_cast<DDLogFileFormatterDefault>(logger->logFormatter()), nullptr);
  EXPECT_EQ(logger->maximumFileSize(), 1048576u);
  EXPECT_EQ(logger->rollingFrequency(), 86400.0);
  EXPECT_EQ(logger->loggerName(), "cocoa.lumberjack.fileLogger");
  EXPECT_STREQ(dispatch_queue_get_label(logger->loggerQueue()), "cocoa.lumberjack.fileLogger");
  DDLog::addLogger(logger);
  DDLogError("hello");
  std::string text = ReadFile(manager_->sortedLogFilePaths().front());
  // "yyyy/MM/dd HH:mm:ss:SSS", two blanks, the text.
  const std::string shape = "####/##/## ##:##:##:###  hello\n";
  // Checking the length first keeps text[i] in range in the loop.
  ASSERT_EQ(text.size(), shape.size()) << text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                : text[i] == shape[i])
        << text;
  }
}

TEST_F(DDFileLoggerTest, SettersAreSeenByLaterGetters) {
  auto logger = std::make_shared<DDFileLogger>(manager_);
  logger->setMaximumFileSize(4096);
  logger->setRollingFrequency(60);
  EXPECT_EQ(logger->maximumFileSize(), 4096u);
  EXPECT_EQ(logger->rollingFrequency(), 60.0);
}

TEST_F(DDFileLoggerTest, RollsAfterTheWriteThatReachesTheSizeLimit) {
  addLogger(100);
  std::string text(36, 'x');  // "0|1|" + 36 + "\n" = 41 bytes a line
  for (int i = 0; i < 4; ++i) DDLogError("%s", text.c_str());
  auto files = filesLines();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].size(), 3u);  // 123 bytes: the third write crossed 100 and stayed here
  EXPECT_EQ(files[1].size(), 1u);
  std::vector<std::string> paths = manager_->sortedLogFilePaths();
  EXPECT_TRUE(DDLogFileInfo(paths[1]).isArchived());
  EXPECT_FALSE(DDLogFileInfo(paths[0]).isArchived());
  // Only the first, full file was rolled: one notice, naming the older path.
  EXPECT_EQ(manager_->events(), std::vector<std::string>{"roll " + paths[1]});
}

TEST_F(DDFileLoggerTest, LoweringTheSizeLimitRollsAFileAlreadyPastIt) {
  auto logger = addLogger();
  DDLogError("0123456789");
  // The single 15-byte line already exceeds 5 bytes, so the file is archived. No new file exists
  // yet because nothing is logged afterwards.
  logger->setMaximumFileSize(5);
  settle(logger);
  std::vector<std::string> paths = manager_->sortedLogFilePaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(DDLogFileInfo(paths[0]).isArchived());
}

TEST_F(DDFileLoggerTest, RollsByAgeOnTheClock) {
  test::ScopedVirtualClock clock;
  auto logger = addLogger(0, 14400);
  DDLogError("first");
  ASSERT_EQ(manager_->sortedLogFilePaths().size(), 1u);
  std::string first = manager_->sortedLogFilePaths().front();
  clock.advance(14000);
  // At 14000 s the file is still short of the 14400 s rolling age.
  settle(logger);
  EXPECT_TRUE(manager_->events().empty());
  // This reaches 14460 s, past 14400, so the age timer rolls the first file.
  clock.advance(460);
  ASSERT_TRUE(test::runUntil([&] { return !manager_->events().empty(); }));
  EXPECT_EQ(manager_->events(), std::vector<std::string>{"roll " + first});
  EXPECT_TRUE(DDLogFileInfo(first).isArchived());
  DDLogError("second");
  auto files = filesLines();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], std::vector<std::string>{"0|1|second"});
  // The new file has its own timer.
  clock.advance(14460);
  ASSERT_TRUE(test::runUntil([&] { return manager_->events().size() == 2; }));
}

TEST_F(DDFileLoggerTest, ReusesTheNewestUnarchivedFileAtStart) {
  std::string existing = *manager_->createNewLogFile();
  WriteFile(existing, "earlier\n");
  // "earlier\n" is 8 bytes, under 1024, and the file is not yet an hour old, so it is reused
  // rather than archived.
  addLogger(1024, 3600);
  DDLogError("later");
  EXPECT_EQ(manager_->sortedLogFilePaths(), std::vector<std::string>{existing});
  EXPECT_EQ(ReadFile(existing), "earlier\n0|1|later\n");
  EXPECT_TRUE(manager_->events().empty());
}

// A listing can name a file that is removed before the logger opens it, as a rolled file is
// once its compression has finished.
class VanishingListingManager : public DDLogFileManagerDefault {
 public:
  using DDLogFileManagerDefault::DDLogFileManagerDefault;
  // Puts the vanishing path first, where the newest file goes, and only once, so later listings
  // show the real files.
  std::vector<std::shared_ptr<DDLogFileInfo>> sortedLogFileInfos() override {
    std::vector<std::shared_ptr<DDLogFileInfo>> infos =
        DDLogFileManagerDefault::sortedLogFileInfos();
    if (!vanishing.empty()) {
      infos.insert(infos.begin(), DDLogFileInfo::logFileWithPath(vanishing));
      vanishing.clear();
    }
    return infos;
  }
  std::string vanishing;
};

TEST_F(DDFileLoggerTest, AFileGoneBeforeItIsOpenedLosesNoMessage) {
  auto manager = std::make_shared<VanishingListingManager>(dir_.file("Logs"));
  manager->vanishing = dir_.file("Logs/log-ABCDEF.txt");
  auto logger = std::make_shared<DDFileLogger>(manager);
  logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
  DDLog::addLogger(logger);
  // The listed file was never created, yet both messages must land in the one file that does
  // exist.
  DDLogError("first");
  DDLogError("second");
  std::vector<std::string> paths = manager->sortedLogFilePaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(ReadFile(paths[0]), "0|1|first\n0|1|second\n");
}

TEST_F(DDFileLoggerTest, ArchivesAFullOrStaleFileAtStartInsteadOfAppending) {
  struct Case {
    const char* name;
    std::string content;
    double ageAdvance;
  };
  // "full" is 200 bytes against a 100-byte limit; "stale" is 3700 s old against a 3600 s rolling
  // age. Either is archived unchanged with an "archive" notice, and a new file takes the message.
  for (const Case& c : {Case{"full", std::string(200, 'f'), 0}, Case{"stale", "old\n", 3700}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto manager = std::make_shared<RecordingManager>(dir.path());
    test::ScopedVirtualClock clock;
    std::string existing = *manager->createNewLogFile();
    WriteFile(existing, c.content);
    clock.advance(c.ageAdvance);
    auto logger = std::make_shared<DDFileLogger>(manager);
    logger->setMaximumFileSize(100);
    logger->setRollingFrequency(3600);
    DDLog::addLogger(logger);
    DDLogError("new");
    EXPECT_EQ(manager->events(), std::vector<std::string>{"archive " + existing});
    EXPECT_TRUE(DDLogFileInfo(existing).isArchived());
    EXPECT_EQ(ReadFile(existing), c.content);
    std::vector<std::string> paths = manager->sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], existing);
    EXPECT_NE(ReadFile(paths[0]).find("new"), std::string::npos);
    // The logger is removed and its queue drained before this iteration's directory and clock go
    // out of scope.
    DDLog::removeLogger(logger);
    DDLog::flushLog();
    dispatch_sync(logger->loggerQueue(), [] {});
  }
}

TEST_F(DDFileLoggerTest, RemovingTheLoggerAndRollLogFileRollTheCurrentFile) {
  auto logger = addLogger();
  DDLogError("one");
  logger->rollLogFile();
  DDLogError("two");
  DDLog::removeLogger(logger);
  settle(logger);
  std::vector<std::string> paths = manager_->sortedLogFilePaths();
  ASSERT_EQ(paths.size(), 2u);
  // rollLogFile rolled the file holding "one", then removal rolled the one holding "two": older
  // first.
  EXPECT_EQ(manager_->events(), (std::vector<std::string>{"roll " + paths[1], "roll " + paths[0]}));
  EXPECT_TRUE(DDLogFileInfo(paths[0]).isArchived());
  // Rolling with no file open does nothing.
  logger->rollLogFile();
  settle(logger);
  EXPECT_EQ(manager_->events().size(), 2u);
}

TEST_F(DDFileLoggerTest, ManyThreadsLoseNoLineAndNeverInterleave) {
  // The line count at the end needs every rolled file to remain.
  manager_->setMaximumNumberOfLogFiles(0);
  addLogger(64 * 1024);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1500;
  const std::string padding(120, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every hundredth message is an error, so synchronous and queued writes are mixed from
        // each thread.
        if (i % 100 == 0) {
          DDLogError("%d %d %s", t, i, padding.c_str());
        } else {
          DDLogInfo("%d %d %s", t, i, padding.c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  DDLog::flushLog();

  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  auto files = filesLines();
  // Each line is about 130 bytes, so 12000 lines come to roughly 1.6 MB, which is well over ten 64
  // KiB files.
  EXPECT_GT(files.size(), 10u);
  for (const auto& lines : files) {
    for (const std::string& line : lines) {
      int flag = 0, t = -1, i = -1;
      char rest[256] = {};
      // %255s fits the 120-character padding in rest; all four fields must parse, so a torn or
      // merged line fails here.
      ASSERT_EQ(std::sscanf(line.c_str(), "0|%d|%d %d %255s", &flag, &t, &i, rest), 4) << line;
      ASSERT_EQ(rest, padding) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // Each thread's indices must appear in order with no gap, across file boundaries too.
      EXPECT_EQ(i, next[t]++) << line;
      ++total;
    }
  }
  EXPECT_EQ(total, std::size_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace lumra
