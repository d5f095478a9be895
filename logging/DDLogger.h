#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/DDLogFormatter.h"
#include "logging/DDLogMessage.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

// A destination of log messages (DDLogger protocol). DDLog calls logMessage(s), flush,
// didAddLogger and willRemoveLogger on the logger's queue, never two at once, and
// holds a reference to each registered logger. Derive from DDAbstractLogger rather than from this.
class DDLogger {
 public:
  virtual ~DDLogger() = default;

  // Writes one message. The core never filters: level tests happen in the caller.
  virtual void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) = 0;
  // Writes several messages, in order: DDLog hands over at once the messages that piled up while
  // the logging queue was busy, so that a logger can write them out together. Every message is
  // handled by the time it returns. The default calls logMessage for each.
  virtual void logMessages(const std::vector<std::shared_ptr<const DDLogMessage>>& logMessages) {
    for (const auto& logMessage : logMessages) this->logMessage(logMessage);
  }
  virtual std::shared_ptr<DDLogFormatter> logFormatter() = 0;
  virtual void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) = 0;

  // Optional hooks; the defaults do nothing.
  // After the logger joined the registry.
  virtual void didAddLogger() {}
  // Before the logger leaves the registry.
  virtual void willRemoveLogger() {}
  // Writes out anything the logger buffers (DDLog::flushLog).
  virtual void flush() {}
  // The serial queue the logger wants its calls on; nullptr lets DDLog make one labelled with
  // loggerName().
  virtual dispatch_queue_t loggerQueue() { return nullptr; }
  // The logger's name; empty when it has none.
  virtual std::string loggerName() { return {}; }
};

}  // namespace lumra
