/*
 * Keeps the blocked logging contexts in a LoggingContextSet; the list methods read and change that
 * set, and formatLogMessage() returns a message's own text only when its context is absent,
 * nullopt otherwise.
 */
#include "logging/ContextBlacklistFilterLogFormatter.h"

namespace lumra {

void ContextBlacklistFilterLogFormatter::addToBlacklist(int loggingContext) {
  contextSet_.addToSet(loggingContext);
}

void ContextBlacklistFilterLogFormatter::removeFromBlacklist(int loggingContext) {
  contextSet_.removeFromSet(loggingContext);
}

std::vector<int> ContextBlacklistFilterLogFormatter::blacklist() const {
  return contextSet_.currentSet();
}

bool ContextBlacklistFilterLogFormatter::isOnBlacklist(int loggingContext) const {
  return contextSet_.isInSet(loggingContext);
}

std::optional<std::string> ContextBlacklistFilterLogFormatter::formatLogMessage(
    const DDLogMessage& logMessage) {
  if (!contextSet_.isInSet(logMessage.logContext)) return logMessage.logMsg;
  return std::nullopt;
}

}  // namespace lumra
