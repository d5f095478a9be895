#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging/DDLogFormatter.h"
#include "platform/Foundation/NSDateFormatter.h"

namespace lumra {

// The application's file log line: "[<date>]\t<text>", the date as "dd/MMM/yyyy:HH:mm:ss ZZZ" in
// the en_US locale and the local time zone (for example "[08/Dec/2026:15:43:09 +0800]"). The
// file logger adds the newline. Safe to use from several logger queues at once.
class LumraLogFormatter : public DDLogFormatter {
 public:
  // A null date formatter means the application's own (above); a caller's formatter is used as
  // it is.
  explicit LumraLogFormatter(std::shared_ptr<NSDateFormatter> dateFormatter = nullptr);

  std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) override;

 private:
  // Appends the text of timestamp to line.
  void appendDateText(Date timestamp, std::string& line);

  // The own pattern shows whole seconds, and zone offsets change only on whole seconds, so its
  // text is made once per second; a caller's pattern may show more and is never cached.
  const bool cacheBySecond_;
  const std::shared_ptr<NSDateFormatter> dateFormatter_;
  std::mutex cacheMutex_;
  std::optional<double> cachedSecond_;  // guarded by cacheMutex_
  std::string cachedText_;              // guarded by cacheMutex_
};

}  // namespace lumra
