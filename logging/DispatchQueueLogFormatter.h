#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "logging/DDLogFormatter.h"
#include "platform/Foundation/NSDateFormatter.h"

namespace lumra {

// "<date> [<queue>] <text>": the date as "yyyy-MM-dd HH:mm:ss:SSS" (default locale and time
// zone), and the name of the queue the message was logged on. A global queue says nothing, so
// its messages show the thread's name instead, or the thread id in hexadecimal when the thread
// has none. Names can be replaced (the main thread's queue shows as "main"), cut to a maximum
// length and padded to a minimum length.
class DispatchQueueLogFormatter : public DDLogFormatter {
 public:
  DispatchQueueLogFormatter();

  // The replacement for a queue label or thread name; nothing when none is set.
  std::optional<std::string> replacementStringForQueueLabel(const std::string& label) const;
  // Sets the replacement for a queue label or thread name; nullopt removes it.
  void setReplacementStringForQueueLabel(std::optional<std::string> replacement,
                                         const std::string& label);

  // Names shorter than this are padded on the right with spaces; 0 = no padding.
  unsigned minQueueLength() const { return minQueueLength_.load(); }
  void setMinQueueLength(unsigned length) { minQueueLength_.store(length); }
  // Names longer than this are cut to it (before any padding); 0 = no cut.
  unsigned maxQueueLength() const { return maxQueueLength_.load(); }
  void setMaxQueueLength(unsigned length) { maxQueueLength_.store(length); }

  // The date in the formatter's pattern.
  std::string stringFromDate(Date date);
  // The name shown for the message, replaced, cut and padded. Lengths count UTF-16 units.
  std::string queueThreadLabelForLogMessage(const DDLogMessage& logMessage) const;

  std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) override;
  // Attached to several loggers, the formatter runs on several queues at once; each thread then
  // formats dates with a formatter of its own rather than contending for the shared one.
  void didAddToLogger(DDLogger& logger) override;
  void willRemoveFromLogger(DDLogger& logger) override;

 private:
  const std::string dateFormatString_ = "yyyy-MM-dd HH:mm:ss:SSS";
  std::atomic<int> atomicLoggerCount_{0};
  NSDateFormatter dateFormatter_;  // locks itself
  std::atomic<unsigned> minQueueLength_{0};
  std::atomic<unsigned> maxQueueLength_{0};
  mutable std::mutex lock_;
  std::map<std::string, std::string> replacements_;  // guarded by lock_
};

}  // namespace lumra
