/*
 * Builds each line as the date, the bracketed queue name and the message text. formatLogMessage
 * takes the date from stringFromDate and the name from queueThreadLabelForLogMessage. The name
 * step reads the replacement map under lock_, then cuts or pads by the atomic lengths, so these
 * settings can change while loggers format. The logger count kept by didAddToLogger and
 * willRemoveFromLogger decides whether dates use the one shared formatter or a formatter per
 * thread.
 */
#include "logging/DispatchQueueLogFormatter.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "logging/DDLogMessage.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Labels of the shared global queues: they tell nothing about who logged.
constexpr std::array<std::string_view, 7> kGlobalQueueLabels = {
    "com.apple.root.low-priority",
    "com.apple.root.default-priority",
    "com.apple.root.high-priority",
    "com.apple.root.low-overcommit-priority",
    "com.apple.root.default-overcommit-priority",
    "com.apple.root.high-overcommit-priority",
    "com.apple.root.background-priority",
};

// Exact, case-sensitive comparison against the seven labels; a label that only starts with one of
// them still counts as a queue name.
bool IsGlobalQueueLabel(std::string_view label) {
  for (std::string_view global : kGlobalQueueLabels) {
    if (label == global) return true;
  }
  return false;
}

}  // namespace

DispatchQueueLogFormatter::DispatchQueueLogFormatter() {
  dateFormatter_.setDateFormat(dateFormatString_);
  // The main thread's label is seeded here; passing nullopt for "com.apple.main-thread" removes it
  // like any other replacement.
  replacements_["com.apple.main-thread"] = "main";
}

std::optional<std::string> DispatchQueueLogFormatter::replacementStringForQueueLabel(
    const std::string& label) const {
  // The string is copied out while the lock is held, so a later set or erase cannot change what
  // the caller received.
  std::lock_guard lock(lock_);
  auto it = replacements_.find(label);
  if (it == replacements_.end()) return std::nullopt;
  return it->second;
}

void DispatchQueueLogFormatter::setReplacementStringForQueueLabel(
    std::optional<std::string> replacement, const std::string& label) {
  std::lock_guard lock(lock_);
  if (replacement) {
    replacements_[label] = std::move(*replacement);
  } else {
    replacements_.erase(label);
  }
}

std::string DispatchQueueLogFormatter::stringFromDate(Date date) {
  // With at most one logger only one queue formats at a time, so the shared formatter is enough;
  // the count is read on every call, so a second logger switches to per-thread formatters from the
  // next date.
  if (atomicLoggerCount_.load() <= 1) return dateFormatter_.stringFromDate(date);
  // One formatter per thread, kept for the thread's life and shared by every instance on that
  // thread, which works because all instances use the same pattern.
  thread_local std::unique_ptr<NSDateFormatter> threadFormatter;
  if (!threadFormatter) {
    threadFormatter = std::make_unique<NSDateFormatter>();
    threadFormatter->setDateFormat(dateFormatString_);
  }
  return threadFormatter->stringFromDate(date);
}

std::string DispatchQueueLogFormatter::queueThreadLabelForLogMessage(
    const DDLogMessage& logMessage) const {
  std::string name;
  // A queue label is used unless it is empty or a global queue; then the thread name is tried.
  if (!logMessage.queueLabel.empty() && !IsGlobalQueueLabel(logMessage.queueLabel)) {
    name = logMessage.queueLabel;
  } else if (!logMessage.threadName.empty()) {
    name = logMessage.threadName;
  }
  // Only a queue label or thread name is looked up for a replacement; the fallback thread id is
  // never replaced.
  if (name.empty()) {
    name = logMessage.threadID();
  } else if (std::optional<std::string> replacement = replacementStringForQueueLabel(name)) {
    name = std::move(*replacement);
  }

  unsigned maxLength = maxQueueLength_.load();
  unsigned minLength = minQueueLength_.load();
  std::size_t length = UTF16Length(name);
  // Cutting takes precedence over padding. Example: with max 4, "network" (7 units) becomes
  // "netw"; with min 10 and max 0, "main" gets six spaces. If the substring cannot be taken, the
  // full name is kept.
  if (maxLength > 0 && length > maxLength) {
    name = UTF16Substring(name, 0, maxLength).value_or(name);
  } else if (length < minLength) {
    name.append(minLength - length, ' ');
  }
  return name;
}

std::optional<std::string> DispatchQueueLogFormatter::formatLogMessage(
    const DDLogMessage& logMessage) {
  return stringFromDate(logMessage.timestamp) + " [" + queueThreadLabelForLogMessage(logMessage) +
         "] " + logMessage.logMsg;
}

void DispatchQueueLogFormatter::didAddToLogger(DDLogger&) { ++atomicLoggerCount_; }

void DispatchQueueLogFormatter::willRemoveFromLogger(DDLogger&) { --atomicLoggerCount_; }

}  // namespace lumra
