/*
 * Builds the record of one log call and the text views formatters read from it. The constructor
 * stamps the time, the kernel thread id, the dispatch queue label and the thread name, using
 * per-thread caches for the id and the name. It either keeps the caller's file and function
 * pointers or points them at its own copies.
 */
#include "logging/DDLogMessage.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "logging/DDLog.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSThread.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// gettid is a system call; a thread's id never changes, so ask once per thread.
std::uint32_t CurrentThreadID() {
  // A thread_local initialiser runs once per thread, on that thread's first call.
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

// The calling thread's name, read again only once it changed: the thread's lock for every
// message costs more than the message's other stamps together.
std::string CurrentThreadName() {
  struct Cached {
    std::uint64_t stamp = 0;
    std::string name;
  };
  thread_local Cached cached;
  const std::shared_ptr<NSThread>& thread = NSThread::currentThread();
  const std::uint64_t stamp = thread->nameStamp();
  // The stamp and the name are replaced together, so the cached name always belongs to the cached
  // stamp.
  if (stamp != cached.stamp) cached = {stamp, thread->name()};
  return cached.name;
}

}  // namespace

// A copy is taken only for a non-null pointer whose option bit is set. fileCopy_ and functionCopy_
// are declared, and so initialised, before file_ and function_, which then point into them. The
// deleted copy operations keep those pointers from ending up in another object's strings.
DDLogMessage::DDLogMessage(std::string logMsg, int logLevel, int logFlag, int logContext,
                           const char* file, const char* function, int lineNumber, Value tag,
                           int options)
    : logMsg(std::move(logMsg)),
      logLevel(logLevel),
      logFlag(logFlag),
      logContext(logContext),
      lineNumber(lineNumber),
      tag(std::move(tag)),
      options(options),
      timestamp{Clock::shared().now()},
      machThreadID(CurrentThreadID()),
      queueLabel(dispatch_queue_get_label(nullptr)),
      threadName(CurrentThreadName()),
      fileCopy_((options & DDLogMessageOptionCopyFilePath) && file ? file : ""),
      functionCopy_((options & DDLogMessageOptionCopyMethodName) && function ? function : ""),
      file_((options & DDLogMessageOptionCopyFilePath) && file ? fileCopy_.c_str() : file),
      function_((options & DDLogMessageOptionCopyMethodName) && function ? functionCopy_.c_str()
                                                                         : function) {}

std::string DDLogMessage::threadID() const {
  char text[16];
  // Sixteen bytes hold the at most eight digits of a 32-bit value plus the terminator; 6699 gives
  // "1a2b".
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(machThreadID));
  return text;
}

std::string_view DDLogMessage::fileName() const { return DDFileNameFromPath(file_); }

std::string DDLogMessage::methodName() const { return function_ ? function_ : ""; }

}  // namespace lumra
