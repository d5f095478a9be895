#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logging/DDLogFormatter.h"
#include "logging/LoggingContextSet.h"

namespace lumra {

// Passes a message unchanged (its own text) when its logging context is not on the blacklist, and
// drops it otherwise. An empty blacklist passes every message. The list may change while loggers
// use the formatter.
class ContextBlacklistFilterLogFormatter : public DDLogFormatter {
 public:
  void addToBlacklist(int loggingContext);
  void removeFromBlacklist(int loggingContext);
  // The contexts on the list, in ascending order.
  std::vector<int> blacklist() const;
  bool isOnBlacklist(int loggingContext) const;

  std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) override;

 private:
  LoggingContextSet contextSet_;
};

}  // namespace lumra
