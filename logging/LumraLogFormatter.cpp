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

std::string LumraLogFormatter::dateText(Date timestamp) {
  if (!cacheBySecond_) return dateFormatter_->stringFromDate(timestamp);
  double second = std::floor(timestamp.secondsSince1970);
  std::lock_guard lock(cacheMutex_);
  if (cachedSecond_ != second) {
    cachedText_ = dateFormatter_->stringFromDate(Date{second});
    cachedSecond_ = second;
  }
  return cachedText_;
}

std::optional<std::string> LumraLogFormatter::formatLogMessage(const DDLogMessage& logMessage) {
  std::string date = dateText(logMessage.timestamp);
  std::string line;
  line.reserve(date.size() + logMessage.logMsg.size() + 3);
  line += '[';
  line += date;
  line += "]\t";
  line += logMessage.logMsg;
  return line;
}

}  // namespace lumra
