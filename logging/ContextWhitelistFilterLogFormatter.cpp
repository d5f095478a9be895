/*
 * Keeps the allowed logging contexts in a LoggingContextSet; the list methods read and change that
 * set, and formatLogMessage() returns a message's own text only when its context is present,
 * nullopt otherwise.
 */
#include "logging/ContextWhitelistFilterLogFormatter.h"

namespace lumra {

void ContextWhitelistFilterLogFormatter::addToWhitelist(int loggingContext) {
  contextSet_.addToSet(loggingContext);
}

void ContextWhitelistFilterLogFormatter::removeFromWhitelist(int loggingContext) {
  contextSet_.removeFromSet(loggingContext);
}

std::vector<int> ContextWhitelistFilterLogFormatter::whitelist() const {
  return contextSet_.currentSet();
}

bool ContextWhitelistFilterLogFormatter::isOnWhitelist(int loggingContext) const {
  return contextSet_.isInSet(loggingContext);
}

std::optional<std::string> ContextWhitelistFilterLogFormatter::formatLogMessage(
    const DDLogMessage& logMessage) {
  if (contextSet_.isInSet(logMessage.logContext)) return logMessage.logMsg;
  return std::nullopt;
}

}  // namespace lumra
