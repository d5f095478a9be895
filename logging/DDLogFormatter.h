#pragma once

#include <optional>
#include <string>

#include "logging/DDLogMessage.h"

namespace lumra {

class DDLogger;

// Turns a message into the line a logger writes (DDLogFormatter protocol). A formatter may be
// attached to several loggers at once, so formatLogMessage can run on several logger queues
// concurrently: a formatter with state of its own guards it.
class DDLogFormatter {
 public:
  virtual ~DDLogFormatter() = default;

  // The line for `logMessage`, without a trailing newline (a logger that writes lines adds one
  // when missing). nullopt means the logger writes nothing for this message. A filter that lets
  // a message through unchanged returns logMessage.logMsg itself; loggers that treat unformatted
  // text differently recognise it by comparing with logMsg.
  virtual std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) = 0;

  // Called on the logger's queue when the formatter is attached to or detached from `logger`.
  virtual void didAddToLogger(DDLogger& logger) {}
  virtual void willRemoveFromLogger(DDLogger& logger) {}
};

}  // namespace lumra
