/*
 * Sends formatted log lines to syslog or to a process-wide test sink; the sink and its mutex are
 * function-local statics that every logger shares.
 */
#include "logging/DDASLLogger.h"

#include <syslog.h>

#include <mutex>
#include <optional>
#include <utility>

namespace lumra {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}
DDASLLogger::Sink& testSink() {
  static DDASLLogger::Sink sink;  // guarded by sinkMutex()
  return sink;
}

}  // namespace

DDASLLogger::DDASLLogger() : DDAbstractLogger("cocoa.lumberjack.aslLogger") {}

std::shared_ptr<DDASLLogger> DDASLLogger::sharedInstance() {
  // Built with new because the constructor is private; created once, on the first call.
  static const std::shared_ptr<DDASLLogger> instance(new DDASLLogger());
  return instance;
}

int DDASLLogger::priorityForLogLevel(int logLevel) {
  switch (logLevel) {
    case 1:
      return LOG_CRIT;
    case 2:
      return LOG_ERR;
    case 3:
      return LOG_WARNING;
    default:
      return LOG_NOTICE;
  }
}

void DDASLLogger::logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) {
  std::optional<std::string> line =
      formatter_ ? formatter_->formatLogMessage(*logMessage) : logMessage->logMsg;
  if (!line) return;
  int priority = priorityForLogLevel(logMessage->logLevel);
  // The sink is copied under the lock and called after it is released, so a sink may itself call
  // setSinkForTesting() without deadlock.
  Sink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = testSink();
  }
  if (sink) {
    sink(priority, *line);
  } else {
    ::syslog(LOG_USER | priority, "%s", line->c_str());
  }
}

void DDASLLogger::setSinkForTesting(Sink sink) {
  std::lock_guard lock(sinkMutex());
  testSink() = std::move(sink);
}

}  // namespace lumra
