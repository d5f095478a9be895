#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/DDAbstractLogger.h"

namespace lumra {

// Forwards each line to the system log (syslog(3), facility LOG_USER). The priority comes from the
// message's level value: 1 critical, 2 error, 3 warning, anything else notice, so messages logged
// with the application's level (7) arrive as notices. One shared instance per process.
class DDASLLogger : public DDAbstractLogger {
 public:
  // Receives what would go to the system log: a syslog priority (LOG_CRIT ... LOG_NOTICE) and the
  // line.
  using Sink = std::function<void(int priority, const std::string& line)>;

  static std::shared_ptr<DDASLLogger> sharedInstance();

  // The line is the formatter's (or the message text without one); a null line is skipped.
  void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) override;

  // The priority for a message's level value.
  static int priorityForLogLevel(int logLevel);

  // Test hook: sends lines to `sink` instead of the system log (nullptr restores the system log).
  static void setSinkForTesting(Sink sink);

 private:
  DDASLLogger();
};

}  // namespace lumra
