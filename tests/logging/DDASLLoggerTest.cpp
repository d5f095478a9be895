/*
 * Tests the shared ASL logger against a capturing sink that the fixture installs in place of the
 * real destination. One test checks which syslog priority each level and flag pair becomes; the
 * other checks that the formatter shapes the text and that lines it rejects never reach the sink.
 * The fixture clears the formatter on entry and removes the sink on exit. lines() hands back a
 * copy taken under the same mutex the sink locks, so the test never reads the vector while the
 * sink appends to it.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/ContextWhitelistFilterLogFormatter.h"
#include "logging/DDASLLogger.h"
#include "logging/DDLog.h"
#include "tests/logging/LoggingTestUtil.h"

namespace lumra {
namespace {

class DDASLLoggerTest : public test::LoggingTest {
 protected:
  DDASLLoggerTest() {
    DDASLLogger::setSinkForTesting([this](int priority, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(priority, line);
    });
    // The logger is a singleton that outlives each test, so a formatter set by an earlier test
    // would otherwise still be in place here.
    DDASLLogger::sharedInstance()->setLogFormatter(nullptr);
  }
  ~DDASLLoggerTest() override { DDASLLogger::setSinkForTesting(nullptr); }

  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(DDASLLoggerTest, PriorityFollowsTheMessageLevel) {
  auto logger = DDASLLogger::sharedInstance();
  EXPECT_EQ(logger, DDASLLogger::sharedInstance());
  EXPECT_EQ(logger->loggerName(), "cocoa.lumberjack.aslLogger");
  DDLog::addLogger(logger);
  struct Case {
    int level;
    int flag;
    int priority;
  };
  // Priority depends on the level as well as the flag: the same WARN flag gives LOG_ERR at level 2
  // but LOG_WARNING at level 3.
  const Case cases[] = {
      {1, LOG_FLAG_ERROR, LOG_CRIT},
      {2, LOG_FLAG_WARN, LOG_ERR},
      {3, LOG_FLAG_WARN, LOG_WARNING},
      {4, LOG_FLAG_INFO, LOG_NOTICE},
      // The application's level: even its errors arrive as notices.
      {appLogLevel, LOG_FLAG_ERROR, LOG_NOTICE},
      {appLogLevel, LOG_FLAG_INFO, LOG_NOTICE},
  };
  std::vector<std::pair<int, std::string>> expected;
  for (const Case& c : cases) {
    std::string text = "level " + std::to_string(c.level) + " flag " + std::to_string(c.flag);
    DDLog::log(false, c.level, c.flag, 0, __FILE__, __func__, __LINE__, Value(), "%s",
               text.c_str());
    expected.emplace_back(c.priority, text);
  }
  // No flush comes first, so this relies on each log call above having reached the sink by the
  // time it returns.
  EXPECT_EQ(lines(), expected);
}

TEST_F(DDASLLoggerTest, UsesTheFormatterAndSkipsWhatItDrops) {
  auto logger = DDASLLogger::sharedInstance();
  logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
  DDLog::addLogger(logger);
  DDLogInfo("one");
  auto whitelist = std::make_shared<ContextWhitelistFilterLogFormatter>();
  whitelist->addToWhitelist(DDLogContextHTTPServer);
  logger->setLogFormatter(whitelist);
  DDLogInfo("dropped");
  // Only this context passes the whitelist, so "dropped" (context 0) is skipped and "kept" goes
  // through without the "0|4|" prefix.
  DDLog::log(true, appLogLevel, LOG_FLAG_INFO, DDLogContextHTTPServer, __FILE__, __func__, __LINE__,
             Value(), "kept");
  logger->setLogFormatter(nullptr);
  DDLogInfo("two");
  DDLog::flushLog();
  // All four are at the application's level, hence LOG_NOTICE throughout.
  EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{
                         {LOG_NOTICE, "0|4|one"}, {LOG_NOTICE, "kept"}, {LOG_NOTICE, "two"}}));
}

}  // namespace
}  // namespace lumra
