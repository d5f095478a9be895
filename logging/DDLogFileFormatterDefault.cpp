/*
 * Formats each file-log line as the message timestamp, rendered by the date formatter, then two
 * spaces, then the message text.
 */
#include "logging/DDLogFileFormatterDefault.h"

#include <utility>

namespace lumra {

namespace {

std::shared_ptr<NSDateFormatter> DefaultDateFormatter() {
  auto formatter = std::make_shared<NSDateFormatter>();
  formatter->setDateFormat("yyyy/MM/dd HH:mm:ss:SSS");
  return formatter;
}

}  // namespace

// Without a caller's formatter, each instance builds its own fresh default formatter rather than
// sharing one.
DDLogFileFormatterDefault::DDLogFileFormatterDefault(std::shared_ptr<NSDateFormatter> dateFormatter)
    : dateFormatter_(dateFormatter ? std::move(dateFormatter) : DefaultDateFormatter()) {}

std::optional<std::string> DDLogFileFormatterDefault::formatLogMessage(
    const DDLogMessage& logMessage) {
  return dateFormatter_->stringFromDate(logMessage.timestamp) + "  " + logMessage.logMsg;
}

}  // namespace lumra
