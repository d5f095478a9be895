/*
 * Gives each logger a serial queue of its own, tagged with the logger's address so the logger can
 * tell when it is already running there. Reads of the formatter wait for that queue. Changes to
 * the formatter are queued through the logging queue and then the logger's queue.
 */
#include "logging/DDAbstractLogger.h"

#include <utility>

#include "logging/DDLog.h"

namespace lumra {

DDAbstractLogger::DDAbstractLogger(std::string loggerName)
    : loggerName_(std::move(loggerName)),
      loggerQueue_(dispatch_queue_create(loggerName_.c_str(), DISPATCH_QUEUE_SERIAL)) {
  // The key and the value are both this, so isOnInternalLoggerQueue compares the looked-up value
  // with this.
  dispatch_queue_set_specific(loggerQueue_, this, this, nullptr);
}

DDAbstractLogger::~DDAbstractLogger() = default;

bool DDAbstractLogger::isOnGlobalLoggingQueue() { return DDLog::isOnGlobalLoggingQueue(); }

bool DDAbstractLogger::isOnInternalLoggerQueue() const {
  return DispatchQueue::current() && dispatch_get_specific(this) == this;
}

void DDAbstractLogger::runInQueueOrder(const std::function<void()>& block, bool wait) {
  if (!wait) {
    // asyncInQueueOrder closes DDLog's open batch, so the block reaches the logger's queue after
    // every message logged before the call.
    DDLog::asyncInQueueOrder([queue = loggerQueue_, block] { dispatch_async(queue, block); });
  } else if (isOnInternalLoggerQueue()) {
    block();
  } else if (isOnGlobalLoggingQueue()) {
    dispatch_sync(loggerQueue_, block);
  } else {
    // From any other thread it waits on the logging queue first, so messages queued earlier are
    // handed out before the block runs.
    dispatch_sync(DDLog::loggingQueue(), [&] { dispatch_sync(loggerQueue_, block); });
  }
}

std::shared_ptr<DDLogFormatter> DDAbstractLogger::logFormatter() {
  std::shared_ptr<DDLogFormatter> result;
  runInQueueOrder([&] { result = formatter_; }, true);
  return result;
}

void DDAbstractLogger::setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) {
  runInQueueOrder(
      [self = shared_from_this(), formatter = std::move(formatter)] {
        // Setting the same formatter again does nothing, and neither callback fires.
        if (formatter == self->formatter_) return;
        if (self->formatter_) self->formatter_->willRemoveFromLogger(*self);
        self->formatter_ = formatter;
        if (formatter) formatter->didAddToLogger(*self);
      },
      false);
}

}  // namespace lumra
