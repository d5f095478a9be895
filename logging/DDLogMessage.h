#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// Options of a message: which caller texts the message copies instead of pointing at.
enum DDLogMessageOptions : int {
  DDLogMessageOptionCopyFilePath = 1,
  DDLogMessageOptionCopyMethodName = 2,
};

// One log call, as every logger and formatter sees it. Made once on the caller's thread and
// never changed afterwards (loggers hold it as std::shared_ptr<const DDLogMessage>), so any
// number of logger queues may read it at once.
class DDLogMessage {
 public:
  // Captures the timestamp (Clock::shared()), the kernel thread id, the label of the current
  // dispatch queue and the thread's name at the moment of the call. `file` and `function` must
  // outlive the message unless the matching option bit asks for a copy; either may be null.
  DDLogMessage(std::string logMsg, int logLevel, int logFlag, int logContext, const char* file,
               const char* function, int lineNumber, Value tag, int options);
  DDLogMessage(const DDLogMessage&) = delete;
  DDLogMessage& operator=(const DDLogMessage&) = delete;

  // The message text, already formatted.
  const std::string logMsg;
  // The level the caller tested (its whole mask) and the one flag of this message.
  const int logLevel;
  const int logFlag;
  // The caller's context (0 for the application, 80 for the embedded HTTP server).
  const int logContext;
  const int lineNumber;
  // A free tag; null when the caller gave none.
  const Value tag;
  const int options;
  // Source path and calling function; null when the caller gave none.
  const char* file() const { return file_; }
  const char* function() const { return function_; }
  // Wall-clock time of the call.
  const Date timestamp;
  // Kernel thread id (gettid) of the calling thread.
  const std::uint32_t machThreadID;
  // Label of the dispatch queue the caller ran on ("com.apple.main-thread" on the main thread);
  // empty when it ran on none.
  const std::string queueLabel;
  // Name of the calling thread; empty when it has none.
  const std::string threadName;

  // machThreadID in lower-case hexadecimal.
  std::string threadID() const;
  // The source file's name without folder and extension (DDFileNameFromPath).
  std::string_view fileName() const;
  // The calling function's name; empty when there is none.
  std::string methodName() const;

 private:
  std::string fileCopy_;
  std::string functionCopy_;
  const char* file_;
  const char* function_;
};

}  // namespace lumra
