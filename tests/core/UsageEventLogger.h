#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/DDAbstractLogger.h"
#include "logging/DDLog.h"
#include "logging/DDLogMessage.h"

namespace lumra::test {

// Collects the usage events written to the log as "name=value".
class UsageEventLogger : public DDAbstractLogger {
 public:
  UsageEventLogger() : DDAbstractLogger("usage events") {}
  void logMessage(const std::shared_ptr<const DDLogMessage>& message) override {
    std::vector<std::string> fields;
    std::size_t start = 0;
    const std::string& text = message->logMsg;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(text.substr(start, tab - start));
    }
    fields.push_back(text.substr(start));
    if (fields.size() < 23 || fields[20] != "user_event") return;
    std::lock_guard lock(mutex_);
    events_.push_back(fields[21] + "=" + fields[22]);
  }
  // The events so far, after the logging queues drained.
  std::vector<std::string> events() {
    DDLog::flushLog();
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The names of the events so far, values left out.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const std::string& event : events()) out.push_back(event.substr(0, event.find('=')));
    return out;
  }
  void clear() {
    DDLog::flushLog();
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace lumra::test
