#pragma once

#include <memory>
#include <string>

#include "logging/DDLogger.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

// The base of every logger: a serial queue of its own, labelled with the logger's name and marked
// so the logger can tell when it already runs there, and a formatter that is swapped in the queue
// order (logging queue, then the logger's queue). Loggers are always held by std::shared_ptr.
class DDAbstractLogger : public DDLogger, public std::enable_shared_from_this<DDAbstractLogger> {
 public:
  explicit DDAbstractLogger(std::string loggerName);
  ~DDAbstractLogger() override;

  // Does nothing; loggers override it.
  void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) override {}
  // Read through the logging queue and then the logger's queue (directly when the caller already
  // runs on one of them).
  std::shared_ptr<DDLogFormatter> logFormatter() override;
  // Queued through the logging queue and then the logger's queue; on the logger's queue: when the
  // new formatter differs, the old one hears willRemoveFromLogger and the new one didAddToLogger.
  void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) override;
  dispatch_queue_t loggerQueue() override { return loggerQueue_; }
  std::string loggerName() override { return loggerName_; }

  static bool isOnGlobalLoggingQueue();
  // True when the caller runs on this logger's queue.
  bool isOnInternalLoggerQueue() const;

 protected:
  // Runs `block` on the logger's queue after passing through the logging queue. With wait false
  // it returns at once; with wait true it returns after the block ran, running it directly when
  // the caller already is on the logger's queue (and skipping the logging queue when on that).
  void runInQueueOrder(const std::function<void()>& block, bool wait);

  // The current formatter; read and written only on the logger's queue.
  std::shared_ptr<DDLogFormatter> formatter_;

 private:
  const std::string loggerName_;
  const dispatch_queue_t loggerQueue_;
};

}  // namespace lumra
