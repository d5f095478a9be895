/*
 * Builds "[date]\ttext" lines; appendDateText either formats each timestamp with the caller's
 * formatter or, with the built-in one, reuses one date text per whole second, guarded by
 * cacheMutex_.
 */
#include "logging/LumraLogFormatter.h"

#include <cmath>
#include <utility>

namespace lumra {

namespace {

std::shared_ptr<NSDateFormatter> ApplicationDateFormatter() {
  auto formatter = std::make_shared<NSDateFormatter>();
  formatter->setLocale("en_US");
  formatter->setDateFormat("dd/MMM/yyyy:HH:mm:ss ZZZ");
  return formatter;
}

}  // namespace

LumraLogFormatter::LumraLogFormatter(std::shared_ptr<NSDateFormatter> dateFormatter)
    : cacheBySecond_(dateFormatter == nullptr),
      dateFormatter_(dateFormatter ? std::move(dateFormatter) : ApplicationDateFormatter()) {}

void LumraLogFormatter::appendDateText(Date timestamp, std::string& line) {
  if (!cacheBySecond_) {
    line += dateFormatter_->stringFromDate(timestamp);
    return;
  }
  // Example: timestamps 1000.2 and 1000.9 both floor to 1000 and share one formatting call; the
  // text is made from the floored Date, so it is right for any time within that second.
  double second = std::floor(timestamp.secondsSince1970);
  std::lock_guard lock(cacheMutex_);
  if (cachedSecond_ != second) {
    cachedText_ = dateFormatter_->stringFromDate(Date{second});
    cachedSecond_ = second;
  }
  line += cachedText_;
}

std::optional<std::string> LumraLogFormatter::formatLogMessage(const DDLogMessage& logMessage) {
  // Room for the application's date text ("13/Dec/2026:05:00:00 +0000"), so that one
  // allocation holds the line.
  constexpr std::size_t kDateRoom = 32;
  std::string line;
  // The 3 covers '[', ']' and the tab.
  line.reserve(kDateRoom + logMessage.logMsg.size() + 3);
  line += '[';
  appendDateText(logMessage.timestamp, line);
  line += "]\t";
  line += logMessage.logMsg;
  return line;
}

}  // namespace lumra
