#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/DDLogMessage.h"
#include "logging/DDLogger.h"
#include "platform/Foundation/Value.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

// Flags: a message carries exactly one. A level is the mask of the flags it lets through.
enum DDLogFlagMask : int {
  LOG_FLAG_ERROR = 1 << 0,
  LOG_FLAG_WARN = 1 << 1,
  LOG_FLAG_INFO = 1 << 2,
};
inline constexpr int LOG_LEVEL_OFF = 0;
inline constexpr int LOG_LEVEL_ERROR = LOG_FLAG_ERROR;
inline constexpr int LOG_LEVEL_WARN = LOG_FLAG_ERROR | LOG_FLAG_WARN;
inline constexpr int LOG_LEVEL_INFO = LOG_FLAG_ERROR | LOG_FLAG_WARN | LOG_FLAG_INFO;

// The application-wide level: errors, warnings and information.
inline constexpr int appLogLevel = LOG_LEVEL_INFO;

// Contexts the application's callers pass: its own calls, and the embedded HTTP server with the
// Wi-Fi transfer connection built on it.
inline constexpr int DDLogContextApplication = 0;
inline constexpr int DDLogContextHTTPServer = 80;

// The process-wide logging core. Every log call becomes a DDLogMessage that goes through one
// global serial logging queue to every registered logger, each on its own serial queue, in the
// order the calls entered the logging queue. Class-only: no instances.
//
// Queue order: anything that touches a logger's state goes first through the logging queue, then
// through the logger's queue, never the reverse.
//
// Asynchronous messages that pile up while the logging queue is busy reach each logger together
// (DDLogger::logMessages, up to 128 at a time), in order; anything else on the logging queue
// (registry changes, flushes, synchronous messages) keeps its place among them.
//
// Back-pressure: at most 1,000 messages may be queued but not yet distributed; past that, log
// calls block. Calls made from the logging queue or from a registered logger's queue (a logger or
// formatter that logs) never block and are always asynchronous, since waiting there could never
// end.
class DDLog {
 public:
  DDLog() = delete;

  // Formats `format` (printf conventions) with the arguments at once, on the caller's thread, and
  // queues the text as a message with options 0. Synchronous calls return after every logger
  // handled the message. A null format does nothing. `file` and `function` must outlive the
  // message (source paths and __func__ do).
  static void log(bool asynchronous, int level, int flag, int context, const char* file,
                  const char* function, int line, const Value& tag, const char* format, ...)
      __attribute__((format(printf, 9, 10)));
  // The same with an argument list (log:...:format:args:).
  static void logv(bool asynchronous, int level, int flag, int context, const char* file,
                   const char* function, int line, const Value& tag, const char* format,
                   va_list args) __attribute__((format(printf, 9, 0)));
  // Takes one back-pressure slot (waiting while all are taken) and hands the message to the
  // logging queue; with asynchronously false, returns after every logger handled it.
  static void queueLogMessage(std::shared_ptr<const DDLogMessage> logMessage, bool asynchronously);

  // Registry changes, made asynchronously on the logging queue: a logger receives the messages
  // queued after its add step and before its remove step. A null logger, or removing one that is
  // not registered, changes nothing.
  static void addLogger(std::shared_ptr<DDLogger> logger);
  static void removeLogger(const std::shared_ptr<DDLogger>& logger);
  static void removeAllLoggers();

  // Returns once every logger has handled everything queued before the call, and its flush hook
  // ran. On the logging queue or a logger's queue it returns at once: it could not wait there.
  // Also runs when the application posts UIApplicationWillTerminateNotification.
  static void flushLog();

  // The global serial logging queue ("cocoa.lumberjack"). Loggers route their own accessors
  // through it (then through their own queue) to keep the queue order.
  static dispatch_queue_t loggingQueue();
  // Queues `block` on the logging queue after every message logged before the call; messages
  // logged afterwards never overtake it (a plain dispatch_async onto loggingQueue() could be
  // overtaken by messages joining a batch queued earlier). Loggers queue their setters this way.
  static void asyncInQueueOrder(std::function<void()> block);
  // True when the caller runs on the logging queue.
  static bool isOnGlobalLoggingQueue();

  // Per-class levels. A class takes part by registering its level accessors under its name;
  // nothing in the application does, so these are for modules that want a level of their own.
  static void registerClass(std::string className, std::function<int()> ddLogLevel,
                            std::function<void(int)> ddSetLogLevel);
  static bool isRegisteredClass(const std::string& className);
  static std::vector<std::string> registeredClassNames();
  // The level of a registered class; -1 for one that does not take part.
  static int logLevelForClassWithName(const std::string& className);
  // Sets the level of a registered class; does nothing for others.
  static void setLogLevelForClassWithName(int logLevel, const std::string& className);
};

// The file name of a source path: after the last "/" (or from the start) up to the last "." that
// follows it (or to the end). Refers to `path`'s bytes; empty for a null path.
std::string_view DDFileNameFromPath(const char* path);

}  // namespace lumra

// The calling convention: the caller tests the level, then logs with its source position. Errors
// are synchronous (written before the call returns), warnings and information asynchronous.
#define DDLOG_MAYBE(async, lvl, flg, ctx, frmt, ...)                                            \
  do {                                                                                          \
    if ((lvl) & (flg)) {                                                                        \
      ::lumra::DDLog::log(async, lvl, flg, ctx, __FILE__, __func__, __LINE__, ::lumra::Value(), \
                          frmt __VA_OPT__(, ) __VA_ARGS__);                                     \
    }                                                                                           \
  } while (0)

#define DDLogError(frmt, ...)                                       \
  DDLOG_MAYBE(false, ::lumra::appLogLevel, ::lumra::LOG_FLAG_ERROR, \
              ::lumra::DDLogContextApplication, frmt __VA_OPT__(, ) __VA_ARGS__)
#define DDLogWarn(frmt, ...)                                      \
  DDLOG_MAYBE(true, ::lumra::appLogLevel, ::lumra::LOG_FLAG_WARN, \
              ::lumra::DDLogContextApplication, frmt __VA_OPT__(, ) __VA_ARGS__)
#define DDLogInfo(frmt, ...)                                      \
  DDLOG_MAYBE(true, ::lumra::appLogLevel, ::lumra::LOG_FLAG_INFO, \
              ::lumra::DDLogContextApplication, frmt __VA_OPT__(, ) __VA_ARGS__)
