#pragma once

#include <memory>
#include <optional>
#include <string>

#include "logging/DDLogFormatter.h"
#include "platform/Foundation/NSDateFormatter.h"

namespace lumra {

// The formatter a new file logger starts with: "<date>  <text>", the date as
// "yyyy/MM/dd HH:mm:ss:SSS" in the default locale and time zone, or in a caller's formatter.
class DDLogFileFormatterDefault : public DDLogFormatter {
 public:
  // A null date formatter means the default one.
  explicit DDLogFileFormatterDefault(std::shared_ptr<NSDateFormatter> dateFormatter = nullptr);

  std::optional<std::string> formatLogMessage(const DDLogMessage& logMessage) override;

 private:
  const std::shared_ptr<NSDateFormatter> dateFormatter_;
};

}  // namespace lumra
