/*
 * Tests the DDLog core and its message type. The shared fixture registers CapturingLoggers, which
 * record each delivered message, its text and their flush calls. The tests cover synchronous and
 * asynchronous delivery, what each message records about its caller, level filtering in the
 * macros, flushing, registry changes relative to queued messages, ordering across threads,
 * blocking once 1000 messages are pending, logging from inside a logger, formatter hooks and
 * logger queues. Smaller tests cover DDLogMessage copy options, DDFileNameFromPath and the
 * per-class level registry.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "logging/DDLog.h"
#include "logging/DDLogMessage.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

using test::CapturingLogger;
using test::LoggingTest;

// Kernel scheduling state of one thread of this process ('S' while it sleeps).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

TEST_F(LoggingTest, SynchronousMessageIsHandledBeforeTheCallReturns) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  // false as the first argument makes the call deliver before returning, which is why the check
  // below needs no flush.
  DDLog::log(false, LOG_LEVEL_INFO, LOG_FLAG_ERROR, 0, "a/b/File.m", "doThing", 12, Value(),
             "failed %d times", 3);
  ASSERT_EQ(logger->texts(), std::vector<std::string>{"failed 3 times"});
  const DDLogMessage& message = *logger->messages().front();
  EXPECT_EQ(message.logLevel, LOG_LEVEL_INFO);
  EXPECT_EQ(message.logFlag, LOG_FLAG_ERROR);
  EXPECT_EQ(message.logContext, 0);
  EXPECT_EQ(message.lineNumber, 12);
  EXPECT_STREQ(message.file(), "a/b/File.m");
  // fileName drops the directory and the extension of the file argument.
  EXPECT_EQ(message.fileName(), "File");
  EXPECT_EQ(message.methodName(), "doThing");
  EXPECT_TRUE(message.tag.isNull());
  EXPECT_EQ(message.options, 0);
}

TEST_F(LoggingTest, MessageRecordsTheCallersThreadQueueAndTime) {
  test::ScopedVirtualClock clock;
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  dispatch_queue_t queue = dispatch_queue_create("test.caller", DISPATCH_QUEUE_SERIAL);
  std::uint32_t callerTid = 0;
  dispatch_sync(queue, [&] {
    // The kernel thread id of the thread that runs the queue block, for comparison with the
    // recorded machThreadID.
    callerTid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    DDLogError("from a queue");
  });
  auto thread = NSThread::create([] { DDLogError("from a named thread"); }, "worker-7");
  thread->start();
  thread->waitUntilFinished();
  DDLogError("from main");

  auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]->queueLabel, "test.caller");
  EXPECT_EQ(messages[0]->machThreadID, callerTid);
  char hex[16];
  // threadID is machThreadID in lower-case hex with no prefix.
  std::snprintf(hex, sizeof hex, "%x", callerTid);
  EXPECT_EQ(messages[0]->threadID(), hex);
  EXPECT_EQ(messages[1]->threadName, "worker-7");
  // A thread that is not running a dispatch queue has an empty queue label.
  EXPECT_EQ(messages[1]->queueLabel, "");
  EXPECT_EQ(messages[2]->queueLabel, "com.apple.main-thread");
  EXPECT_EQ(messages[2]->timestamp.secondsSince1970, Clock::shared().now());
  // The method name is the gtest body function that expanded the macro.
  EXPECT_EQ(messages[2]->methodName(), "TestBody");
}

TEST_F(LoggingTest, MessageTakesTheThreadsNameAsItIsWhenLogged) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  std::shared_ptr<NSThread> thread;
  // The name is read when each message is logged, so renames, including back to empty, show in
  // later messages.
  thread = NSThread::create(
      [&thread] {
        DDLogError("first");
        thread->setName("renamed");
        DDLogError("second");
        thread->setName("");
        DDLogError("third");
      },
      "named");
  thread->start();
  thread->waitUntilFinished();

  auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]->threadName, "named");
  EXPECT_EQ(messages[1]->threadName, "renamed");
  EXPECT_EQ(messages[2]->threadName, "");
}

TEST_F(LoggingTest, MacrosLogErrorsSynchronouslyAndOthersAfterAFlush) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  DDLogInfo("info %s", "one");
  DDLogWarn("warn");
  DDLogError("error");
  // The error waited for its own delivery, and everything queued before it came first.
  EXPECT_EQ(logger->texts(), (std::vector<std::string>{"info one", "warn", "error"}));
  auto messages = logger->messages();
  EXPECT_EQ(messages[0]->logFlag, LOG_FLAG_INFO);
  EXPECT_EQ(messages[1]->logFlag, LOG_FLAG_WARN);
  // The macros pass appLogLevel as the message's level.
  EXPECT_EQ(messages[2]->logLevel, appLogLevel);
  // The file comes from this source file's path, reduced by fileName to "DDLogTest".
  EXPECT_EQ(messages[2]->fileName(), "DDLogTest");
}

TEST_F(LoggingTest, CallerLevelTestDecidesWhatIsLogged) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  // DDLOG_MAYBE checks the flag against the level at the call site: the info flag is outside the
  // warn level, so nothing is sent.
  DDLOG_MAYBE(false, LOG_LEVEL_WARN, LOG_FLAG_INFO, 0, "dropped by the caller");
  DDLOG_MAYBE(false, LOG_LEVEL_WARN, LOG_FLAG_WARN, DDLogContextHTTPServer, "kept");
  // The core itself never filters: a direct call with a level that lacks the flag still logs.
  DDLog::log(false, LOG_LEVEL_OFF, LOG_FLAG_INFO, 0, nullptr, nullptr, 0, Value(), "direct");
  // A null format contributes no text, so only "kept" and "direct" arrive.
  DDLog::log(false, LOG_LEVEL_INFO, LOG_FLAG_INFO, 0, nullptr, nullptr, 0, Value(), nullptr);
  EXPECT_EQ(logger->texts(), (std::vector<std::string>{"kept", "direct"}));
  EXPECT_EQ(logger->messages()[0]->logContext, DDLogContextHTTPServer);
}

TEST_F(LoggingTest, LongMessagesAreFormattedWhole) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  std::string big(5000, 'x');
  // The 5002-character result must arrive whole, with nothing cut off.
  DDLog::log(false, 7, 1, 0, nullptr, nullptr, 0, Value(), "<%s>", big.c_str());
  EXPECT_EQ(logger->texts(), std::vector<std::string>{"<" + big + ">"});
}

TEST_F(LoggingTest, FlushLogWaitsForEveryQueuedMessageAndFlushesLoggers) {
  auto first = std::make_shared<CapturingLogger>();
  auto second = std::make_shared<CapturingLogger>();
  DDLog::addLogger(first);
  DDLog::addLogger(second);
  // 2000 messages are more than the 1000 allowed to be pending, so the caller blocks at times;
  // flushLog returns only after all have been delivered and each logger has been flushed once.
  for (int i = 0; i < 2000; ++i) DDLogInfo("message %d", i);
  DDLog::flushLog();
  ASSERT_EQ(first->texts().size(), 2000u);
  EXPECT_EQ(first->texts(), second->texts());
  EXPECT_EQ(first->texts()[1999], "message 1999");
  EXPECT_EQ(first->flushes(), 1);
  EXPECT_EQ(second->flushes(), 1);
}

TEST_F(LoggingTest, ApplicationEndFlushesTheLog) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  for (int i = 0; i < 500; ++i) DDLogInfo("last words %d", i);
  // Posting the termination notification delivers all 500 messages and flushes each logger before
  // it returns.
  NSNotificationCenter::defaultCenter().postNotificationName(
      "UIApplicationWillTerminateNotification");
  EXPECT_EQ(logger->texts().size(), 500u);
  EXPECT_EQ(logger->flushes(), 1);
}

TEST_F(LoggingTest, WithNoLoggerACallStillReturns) {
  // 1500 messages with no logger still drain, so the caller is never left blocked on the pending
  // limit.
  for (int i = 0; i < 1500; ++i) DDLogInfo("nobody listens");
  DDLogError("still nobody");
  DDLog::flushLog();
}

TEST_F(LoggingTest, LoggersGetOnlyMessagesBetweenTheirAddAndRemove) {
  auto logger = std::make_shared<CapturingLogger>();
  auto witness = std::make_shared<CapturingLogger>();
  DDLog::addLogger(witness);
  // Asynchronous messages travel together; registry changes still fall between them.
  for (int i = 0; i < 300; ++i) DDLogInfo("before");
  DDLog::addLogger(logger);
  DDLogInfo("during");
  DDLogError("during");
  DDLogInfo("during");
  DDLog::removeLogger(logger);
  for (int i = 0; i < 300; ++i) DDLogInfo("after");
  DDLog::removeLogger(std::make_shared<CapturingLogger>());  // never added: no effect
  // Adding null is ignored; the witness still ends at 300 + 3 + 300 = 603 messages.
  DDLog::addLogger(nullptr);
  DDLog::flushLog();
  EXPECT_EQ(logger->texts(), (std::vector<std::string>{"during", "during", "during"}));
  EXPECT_EQ(witness->texts().size(), 603u);
}

TEST_F(LoggingTest, RemovingAnUnknownLoggerLeavesOthersInPlace) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  // An unknown logger is removed without disturbing the registered one, which still gets the next
  // message.
  DDLog::removeLogger(std::make_shared<CapturingLogger>());
  DDLogError("kept");
  EXPECT_EQ(logger->texts(), std::vector<std::string>{"kept"});
}

TEST_F(LoggingTest, ManyThreadsLoseNoMessageAndKeepEachThreadsOrder) {
  auto first = std::make_shared<CapturingLogger>();
  auto second = std::make_shared<CapturingLogger>();
  DDLog::addLogger(first);
  DDLog::addLogger(second);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) DDLogInfo("%d %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  DDLog::flushLog();
  std::vector<std::string> texts = first->texts();
  ASSERT_EQ(texts.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(texts, second->texts());  // every logger sees the one order of the logging queue
  // next[t] is the next index expected from thread t, so each thread's messages must arrive in the
  // order sent, even though threads interleave.
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : texts) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &t, &i), 2);
    EXPECT_EQ(i, next[t]++);
  }
}

TEST_F(LoggingTest, BackPressureBlocksTheThousandAndFirstPendingMessage) {
  auto logger = std::make_shared<CapturingLogger>();
  DDLog::addLogger(logger);
  // The held logger blocks inside its first message until release.
  logger->hold();
  std::atomic<int> returned{0};
  std::atomic<pid_t> producerTid{0};
  std::thread producer([&] {
    producerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    // The first message is taken by the held logger and keeps its slot; 999 more fill the rest.
    for (int i = 0; i < 1001; ++i) {
      DDLogInfo("m%d", i);
      ++returned;
    }
  });
  ASSERT_TRUE(logger->waitForCount(1));
  // After 1000 calls have returned, the 1001st must be asleep in the kernel ('S'), waiting for a
  // pending slot.
  ASSERT_TRUE(test::runUntil([&] { return returned == 1000 && ThreadState(producerTid) == 'S'; }));
  EXPECT_EQ(returned, 1000);
  logger->release();
  producer.join();
  DDLog::flushLog();
  EXPECT_EQ(logger->texts().size(), 1001u);
}

// A logger that logs while it handles a message, at every level.
class ChattyLogger : public CapturingLogger {
 public:
  void logMessage(const std::shared_ptr<const DDLogMessage>& message) override {
    CapturingLogger::logMessage(message);
    if (message->logMsg == "outer") {
      DDLogError("inner error");
      // 1200 messages exceed the 1000 pending limit, yet being on the logging queue must not block
      // this thread, since that would stop the queue that drains them.
      for (int i = 0; i < 1200; ++i) DDLogInfo("inner %d", i);
      DDLog::flushLog();  // cannot wait here; returns at once
    }
  }
};

TEST_F(LoggingTest, LoggingFromInsideALoggerNeverDeadlocks) {
  auto logger = std::make_shared<ChattyLogger>();
  DDLog::addLogger(logger);
  DDLog::addLogger(std::make_shared<CapturingLogger>());  // two loggers: the parallel path
  DDLogError("outer");
  DDLog::flushLog();
  std::vector<std::string> texts = logger->texts();
  // 1202 = outer + inner error + 1200 inner messages, with the inner error delivered right after
  // outer.
  ASSERT_EQ(texts.size(), 1202u);
  EXPECT_EQ(texts[0], "outer");
  EXPECT_EQ(texts[1], "inner error");
  EXPECT_EQ(texts[1201], "inner 1199");
}

// A formatter that records its attach and detach hooks.
class HookFormatter : public DDLogFormatter {
 public:
  explicit HookFormatter(std::string name, std::vector<std::string>* events)
      : name_(std::move(name)), events_(events) {}
  std::optional<std::string> formatLogMessage(const DDLogMessage& message) override {
    return name_ + ":" + message.logMsg;
  }
  void didAddToLogger(DDLogger&) override { events_->push_back("add " + name_); }
  void willRemoveFromLogger(DDLogger&) override { events_->push_back("remove " + name_); }

 private:
  std::string name_;
  std::vector<std::string>* events_;  // touched only on the logger's queue
};

TEST_F(LoggingTest, FormatterSwapRunsInQueueOrderWithHooks) {
  auto logger = std::make_shared<CapturingLogger>();
  std::vector<std::string> events;
  auto a = std::make_shared<HookFormatter>("a", &events);
  auto b = std::make_shared<HookFormatter>("b", &events);
  logger->setLogFormatter(a);
  logger->setLogFormatter(a);  // the same again: no hooks
  logger->setLogFormatter(b);
  EXPECT_EQ(logger->logFormatter(), b);
  // Events are already recorded when the setter returns: setting the same formatter again runs no
  // hooks, and a swap removes the old formatter before adding the new one.
  EXPECT_EQ(events, (std::vector<std::string>{"add a", "remove a", "add b"}));
  logger->setLogFormatter(nullptr);
  EXPECT_EQ(logger->logFormatter(), nullptr);
}

TEST_F(LoggingTest, AbstractLoggerKnowsWhichQueueItRunsOn) {
  auto logger = std::make_shared<CapturingLogger>();
  // The logger's name is also its queue's label.
  EXPECT_EQ(logger->loggerName(), "test.capturing");
  EXPECT_STREQ(dispatch_queue_get_label(logger->loggerQueue()), "test.capturing");
  EXPECT_FALSE(logger->isOnInternalLoggerQueue());
  EXPECT_FALSE(DDAbstractLogger::isOnGlobalLoggingQueue());
  bool internal = false;
  // isOnInternalLoggerQueue is true only inside a block running on that logger's own queue.
  dispatch_sync(logger->loggerQueue(), [&] { internal = logger->isOnInternalLoggerQueue(); });
  EXPECT_TRUE(internal);
  bool global = false;
  // The global logging queue is labelled "cocoa.lumberjack" and is detected the same way.
  dispatch_sync(DDLog::loggingQueue(),
                [&] { global = DDAbstractLogger::isOnGlobalLoggingQueue(); });
  EXPECT_TRUE(global);
  EXPECT_STREQ(dispatch_queue_get_label(DDLog::loggingQueue()), "cocoa.lumberjack");
}

TEST(DDLogMessageTest, CopyOptionsKeepTheirOwnTexts) {
  std::string file = "/src/Module.mm";
  std::string function = "run";
  // With the copy options, the message keeps its own copies of the file and function text, so
  // later changes to the caller's strings do not show; without them, it keeps the given pointer.
  DDLogMessage copied("text", 7, 4, 0, file.c_str(), function.c_str(), 1, Value("tag"),
                      DDLogMessageOptionCopyFilePath | DDLogMessageOptionCopyMethodName);
  DDLogMessage pointing("text", 7, 4, 0, file.c_str(), function.c_str(), 1, Value(), 0);
  EXPECT_NE(copied.file(), file.c_str());
  EXPECT_NE(copied.function(), function.c_str());
  EXPECT_EQ(pointing.file(), file.c_str());
  file.assign("/changed/Other.m");
  function.assign("later");
  EXPECT_STREQ(copied.file(), "/src/Module.mm");
  EXPECT_EQ(copied.methodName(), "run");
  EXPECT_EQ(copied.tag, Value("tag"));
  DDLogMessage none("text", 7, 4, 0, nullptr, nullptr, 1, Value(), 3);
  // Null file and function give a null file() and empty names.
  EXPECT_EQ(none.file(), nullptr);
  EXPECT_EQ(none.fileName(), "");
  EXPECT_EQ(none.methodName(), "");
}

TEST(DDFileNameFromPathTest, NameAfterLastSlashWithoutExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name is what follows the last '/', minus only the last extension; a dot in a directory is
  // ignored, a trailing slash gives "", and null gives "".
  for (const Case& c : std::vector<Case>{{"a/b/File.m", "File"},
                                         {"noslash", "noslash"},
                                         {"dir.x/name", "name"},
                                         {"/abs/path/Archive.tar.gz", "Archive.tar"},
                                         {"File.m", "File"},
                                         {"trailing/", ""}}) {
    EXPECT_EQ(DDFileNameFromPath(c.path), c.name) << c.path;
  }
  EXPECT_EQ(DDFileNameFromPath(nullptr), "");
}

TEST(DDLogClassLevelsTest, RegisteredClassesAnswerTheirLevels) {
  // An unregistered class answers -1, and setting its level is silently ignored.
  EXPECT_EQ(DDLog::logLevelForClassWithName("NeverRegistered"), -1);
  EXPECT_FALSE(DDLog::isRegisteredClass("NeverRegistered"));
  DDLog::setLogLevelForClassWithName(3, "NeverRegistered");  // no effect, no failure

  // Static, so the capture-less getter and setter lambdas can reach it.
  static std::atomic<int> level;
  level = LOG_LEVEL_INFO;  // the registry is process-wide, so a repeated run starts over
  DDLog::registerClass(
      "UploadManager", [] { return level.load(); }, [](int v) { level = v; });
  EXPECT_TRUE(DDLog::isRegisteredClass("UploadManager"));
  EXPECT_EQ(DDLog::logLevelForClassWithName("UploadManager"), LOG_LEVEL_INFO);
  // Setting a class's level calls the setter registered for it, which writes straight into level.
  DDLog::setLogLevelForClassWithName(LOG_LEVEL_ERROR, "UploadManager");
  EXPECT_EQ(level, LOG_LEVEL_ERROR);
  auto names = DDLog::registeredClassNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "UploadManager"), names.end());
}

}  // namespace
}  // namespace lumra
