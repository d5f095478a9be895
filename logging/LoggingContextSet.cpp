/*
 * Each operation holds lock_ for its whole body, so currentSet returns a sorted snapshot that
 * later adds and removes do not change.
 */
#include "logging/LoggingContextSet.h"

namespace lumra {

void LoggingContextSet::addToSet(int loggingContext) {
  std::lock_guard lock(lock_);
  set_.insert(loggingContext);
}

void LoggingContextSet::removeFromSet(int loggingContext) {
  std::lock_guard lock(lock_);
  set_.erase(loggingContext);
}

std::vector<int> LoggingContextSet::currentSet() const {
  std::lock_guard lock(lock_);
  return {set_.begin(), set_.end()};
}

bool LoggingContextSet::isInSet(int loggingContext) const {
  std::lock_guard lock(lock_);
  return set_.contains(loggingContext);
}

}  // namespace lumra
