#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logging/DDLogFormatter.h"
#include "logging/LoggingContextSet.h"

namespace lumra {

// Passes a message unchanged (its own text) when its logging context is on the whitelist, and
// drops it otherwise. An empty whitelist drops every message. The list may change while loggers use
// the formatter.
class ContextWhitelistFilterLogFormatter : public DDLogFormatter {
 public:
  void addToWhitelist(int loggingContext);
  void removeFromWhitelist(int loggingContext);
  // The contexts on the list, in ascending order.
  std::vector<int> whitelist() const;
  bool isOnWhitelist(int loggingContext) const;

  std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) override;

 private:
  LoggingContextSet contextSet_;
};

}  // namespace lumra
