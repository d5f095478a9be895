/*
 * Tests how DispatchQueueLogFormatter names the place a message came from and how it lays out the
 * line. Each message is built on the thread or queue under test, because a message records its
 * queue label, thread name and thread id when it is created, and the formatter reads those fields.
 * The name is a replacement string if one is set for the queue label, otherwise the label itself.
 * On a global queue the thread's name is used, or its id when the thread has no name. The result
 * is then cut to the maximum length and padded to the minimum.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "logging/DDLog.h"
#include "logging/DispatchQueueLogFormatter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/dispatch/dispatch.h"
#include "tests/logging/LoggingTestUtil.h"

namespace lumra {
namespace {

std::shared_ptr<DDLogMessage> NewMessage() {
  return std::make_shared<DDLogMessage>("text", appLogLevel, LOG_FLAG_INFO, 0, __FILE__, __func__,
                                        __LINE__, Value(), 0);
}

// A message made on a queue with the given label.
std::shared_ptr<DDLogMessage> MessageOnQueue(const char* label) {
  std::shared_ptr<DDLogMessage> message;
  // dispatch_sync returns only after the block has run, so message is set before it is returned.
  dispatch_sync(dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL),
                [&] { message = NewMessage(); });
  return message;
}

// A message made on a thread of its own, named `name` unless empty.
std::shared_ptr<DDLogMessage> MessageOnThread(const std::string& name) {
  std::shared_ptr<DDLogMessage> message;
  // join waits for the thread, so message is set on return; an empty name leaves the thread
  // unnamed.
  std::thread([&] {
    if (!name.empty()) NSThread::currentThread()->setName(name);
    message = NewMessage();
  }).join();
  return message;
}

TEST(DispatchQueueLogFormatterTest, NameOfTheQueueOrThreadThatLogged) {
  DispatchQueueLogFormatter formatter;
  // The test thread's queue label is replaced by "main", as the null replacement at the end shows.
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*NewMessage()), "main");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*MessageOnQueue("com.lumra.upload")),
            "com.lumra.upload");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*MessageOnThread("worker")), "worker");
  auto anonymous = MessageOnThread("");
  // A thread with no name on no named queue falls back to its id.
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*anonymous), anonymous->threadID());

  // A global queue says nothing: its thread's name or id stands in.
  std::shared_ptr<DDLogMessage> global;
  dispatch_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                [&] { global = NewMessage(); });
  EXPECT_EQ(global->queueLabel, "com.apple.root.default-priority");
  std::string name = formatter.queueThreadLabelForLogMessage(*global);
  // Which one is used depends on whether the pool thread has a name, so the expectation reads it
  // from the message.
  EXPECT_EQ(name, global->threadName.empty() ? global->threadID() : global->threadName);

  formatter.setReplacementStringForQueueLabel("up", "com.lumra.upload");
  EXPECT_EQ(formatter.replacementStringForQueueLabel("com.lumra.upload"), "up");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*MessageOnQueue("com.lumra.upload")), "up");
  // A null replacement removes the one for the main-thread label, so the raw label shows instead
  // of "main".
  formatter.setReplacementStringForQueueLabel(std::nullopt, "com.apple.main-thread");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*NewMessage()), "com.apple.main-thread");
}

TEST(DispatchQueueLogFormatterTest, CutBeforePadding) {
  struct Case {
    const char* label;
    unsigned minLength;
    unsigned maxLength;
    const char* shown;
  };
  // A minLength of 0 means no padding and a maxLength of 0 means no limit; the cut comes first, so
  // min 5 with max 2 gives "ab" unpadded.
  const Case cases[] = {
      {"abc", 5, 0, "abc  "},
      {"abc", 0, 2, "ab"},
      {"abc", 5, 2, "ab"},  // the maximum wins
      {"abc", 3, 3, "abc"},
      {"abcdef", 3, 0, "abcdef"},
      {"d\xC3\xA9j\xC3\xA0", 0, 2, "d\xC3\xA9"},  // characters, not bytes
      {"d\xC3\xA9j\xC3\xA0", 6, 0, "d\xC3\xA9j\xC3\xA0  "},
  };
  // Lengths count UTF-8 characters: the last label is four characters in six bytes, so max 2 keeps
  // three bytes and min 6 adds two spaces.
  for (const Case& c : cases) {
    // A fresh formatter per case keeps one case's lengths out of the next.
    DispatchQueueLogFormatter formatter;
    formatter.setMinQueueLength(c.minLength);
    formatter.setMaxQueueLength(c.maxLength);
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*MessageOnQueue(c.label)), c.shown)
        << c.label << " min " << c.minLength << " max " << c.maxLength;
  }
}

TEST(DispatchQueueLogFormatterTest, LineIsDateNameAndText) {
  DispatchQueueLogFormatter formatter;
  std::optional<std::string> line = formatter.formatLogMessage(*NewMessage());
  ASSERT_TRUE(line);
  EXPECT_TRUE(test::StartsWithMillisecondTime(*line)) << *line;
  // The 23-character time is followed by a space, the bracketed name and the text.
  EXPECT_EQ(line->substr(23), " [main] text");
}

}  // namespace
}  // namespace lumra
