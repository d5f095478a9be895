/*
 * Base for loggers that buffer entries and write them in batches through the subclass hooks
 * db_log, db_save, db_saveAndDelete and db_delete. Settings are read and changed on the logger's
 * queue: getters wait for a block there, and setters post one that holds a weak pointer, so a
 * setter that arrives after the logger is gone does nothing. A save happens when unsavedCount_
 * reaches saveThreshold_, or when the save timer fires saveInterval_ after the first unsaved
 * entry. While maxAge_ is positive, the delete timer runs db_delete every deleteInterval_.
 */
#include "logging/DDAbstractDatabaseLogger.h"

#include <utility>

namespace lumra {

namespace {

constexpr std::uint64_t kLeeway = 1;  // nanoseconds

// Converts seconds to dispatch nanoseconds: 2.5 s gives 2,500,000,000.
std::uint64_t Nanoseconds(TimeInterval seconds) {
  return static_cast<std::uint64_t>(seconds * static_cast<double>(NSEC_PER_SEC));
}

// The current clock time; never 0, which stands for "none" in the fields that keep one.
dispatch_time_t Now() {
  dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
  return now == 0 ? 1 : now;
}

}  // namespace

DDAbstractDatabaseLogger::DDAbstractDatabaseLogger(std::string loggerName)
    : DDAbstractLogger(std::move(loggerName)) {}

DDAbstractDatabaseLogger::~DDAbstractDatabaseLogger() {
  destroySaveTimer();
  destroyDeleteTimer();
}

// shared_from_this() needs the logger to be owned by a shared_ptr; setters and timer handlers
// capture this weak result.
std::weak_ptr<DDAbstractDatabaseLogger> DDAbstractDatabaseLogger::weakSelf() {
  return std::static_pointer_cast<DDAbstractDatabaseLogger>(shared_from_this());
}

void DDAbstractDatabaseLogger::onLoggerQueue(const std::function<void()>& block, bool wait) {
  // A block already on the queue runs inline, since waiting on its own queue would never return.
  if (isOnInternalLoggerQueue()) {
    block();
  } else {
    runInQueueOrder(block, wait);
  }
}

// Settings.

std::uint32_t DDAbstractDatabaseLogger::saveThreshold() {
  std::uint32_t result = 0;
  // wait=true means the block has written the local result before it is returned.
  onLoggerQueue([&] { result = saveThreshold_; }, true);
  return result;
}

void DDAbstractDatabaseLogger::setSaveThreshold(std::uint32_t threshold) {
  onLoggerQueue(
      [self = weakSelf(), threshold] {
        auto logger = self.lock();
        if (!logger || logger->saveThreshold_ == threshold) return;
        logger->saveThreshold_ = threshold;
        // Lowering the threshold to or below the current count saves at once: with 7 unsaved, a
        // new threshold of 5 saves all 7. A threshold of 0 turns off count-based saving.
        if (threshold != 0 && logger->unsavedCount_ >= threshold) {
          logger->performSaveAndSuspendSaveTimer();
        }
      },
      false);
}

TimeInterval DDAbstractDatabaseLogger::saveInterval() {
  TimeInterval result = 0;
  onLoggerQueue([&] { result = saveInterval_; }, true);
  return result;
}

void DDAbstractDatabaseLogger::setSaveInterval(TimeInterval interval) {
  onLoggerQueue(
      [self = weakSelf(), interval] {
        auto logger = self.lock();
        if (!logger || logger->saveInterval_ == interval) return;
        logger->saveInterval_ = interval;
        // The timer is armed only while unsaved entries exist, since updateAndResumeSaveTimer()
        // needs a nonzero unsavedTime_.
        if (interval > 0) {
          if (!logger->saveTimer_) logger->createSuspendedSaveTimer();
          logger->updateAndResumeSaveTimer();
        } else {
          logger->destroySaveTimer();
        }
      },
      false);
}

TimeInterval DDAbstractDatabaseLogger::maxAge() {
  TimeInterval result = 0;
  onLoggerQueue([&] { result = maxAge_; }, true);
  return result;
}

void DDAbstractDatabaseLogger::setMaxAge(TimeInterval interval) {
  onLoggerQueue(
      [self = weakSelf(), interval] {
        auto logger = self.lock();
        if (!logger || logger->maxAge_ == interval) return;
        TimeInterval old = logger->maxAge_;
        logger->maxAge_ = interval;
        // Turning maxAge off removes the delete timer; shortening it or turning it on deletes now
        // and re-arms the timer. Lengthening it, say from 3600 s to 7200 s, deletes nothing.
        if (old > 0 && interval <= 0) {
          logger->destroyDeleteTimer();
        } else if ((old > 0 && interval < old) || (old <= 0 && interval > 0)) {
          logger->performDelete();
          if (logger->deleteTimer_) {
            logger->updateDeleteTimer();
          } else {
            logger->createAndStartDeleteTimer();
          }
        }
      },
      false);
}

TimeInterval DDAbstractDatabaseLogger::deleteInterval() {
  TimeInterval result = 0;
  onLoggerQueue([&] { result = deleteInterval_; }, true);
  return result;
}

void DDAbstractDatabaseLogger::setDeleteInterval(TimeInterval interval) {
  onLoggerQueue(
      [self = weakSelf(), interval] {
        auto logger = self.lock();
        if (!logger || logger->deleteInterval_ == interval) return;
        logger->deleteInterval_ = interval;
        if (interval > 0) {
          if (logger->deleteTimer_) {
            logger->updateDeleteTimer();
          } else {
            logger->createAndStartDeleteTimer();
          }
        } else {
          logger->destroyDeleteTimer();
        }
      },
      false);
}

bool DDAbstractDatabaseLogger::deleteOnEverySave() {
  bool result = false;
  onLoggerQueue([&] { result = deleteOnEverySave_; }, true);
  return result;
}

void DDAbstractDatabaseLogger::setDeleteOnEverySave(bool flag) {
  onLoggerQueue(
      [self = weakSelf(), flag] {
        if (auto logger = self.lock()) logger->deleteOnEverySave_ = flag;
      },
      false);
}

void DDAbstractDatabaseLogger::savePendingLogEntries() {
  onLoggerQueue(
      [self = weakSelf()] {
        if (auto logger = self.lock()) logger->performSaveAndSuspendSaveTimer();
      },
      false);
}

void DDAbstractDatabaseLogger::deleteOldLogEntries() {
  onLoggerQueue(
      [self = weakSelf()] {
        if (auto logger = self.lock()) logger->performDelete();
      },
      false);
}

// Logger hooks, all on the logger's queue.

void DDAbstractDatabaseLogger::logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) {
  // An entry the subclass refuses is not counted.
  if (!db_log(*logMessage)) return;
  // Only the first unsaved entry sets the deadline: with a 60 s interval, entries at 0 s and 50 s
  // are both saved at 60 s.
  bool firstUnsaved = unsavedCount_ == 0;
  ++unsavedCount_;
  if (saveThreshold_ != 0 && unsavedCount_ >= saveThreshold_) {
    performSaveAndSuspendSaveTimer();
  } else if (firstUnsaved) {
    unsavedTime_ = Now();
    updateAndResumeSaveTimer();
  }
}

void DDAbstractDatabaseLogger::didAddLogger() {
  // The save timer starts suspended because nothing is unsaved yet.
  createSuspendedSaveTimer();
  createAndStartDeleteTimer();
}

void DDAbstractDatabaseLogger::willRemoveLogger() {
  // Pending entries are saved before the timers go.
  performSaveAndSuspendSaveTimer();
  destroySaveTimer();
  destroyDeleteTimer();
}

void DDAbstractDatabaseLogger::flush() { performSaveAndSuspendSaveTimer(); }

// Saving and deleting.

void DDAbstractDatabaseLogger::performSaveAndSuspendSaveTimer() {
  // With nothing unsaved no hook runs, but the count, the time and the timer are still reset.
  if (unsavedCount_ > 0) {
    if (deleteOnEverySave_) {
      db_saveAndDelete();
    } else {
      db_save();
    }
  }
  unsavedCount_ = 0;
  unsavedTime_ = 0;
  // saveTimerSuspended_ tracks the suspend state so that suspends and resumes stay balanced, as
  // dispatch requires.
  if (saveTimer_ && !saveTimerSuspended_) {
    dispatch_suspend(saveTimer_);
    saveTimerSuspended_ = true;
  }
}

void DDAbstractDatabaseLogger::performDelete() {
  // lastDeleteTime_ records this run so updateDeleteTimer() can count the next interval from it.
  if (maxAge_ > 0) {
    db_delete();
    lastDeleteTime_ = Now();
  }
}

void DDAbstractDatabaseLogger::createSuspendedSaveTimer() {
  // Created only when a save interval is set; it stays suspended until an unsaved entry arms it.
  if (saveTimer_ || saveInterval_ <= 0) return;
  saveTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, loggerQueue());
  dispatch_source_set_event_handler(saveTimer_, [self = weakSelf()] {
    if (auto logger = self.lock()) logger->performSaveAndSuspendSaveTimer();
  });
  saveTimerSuspended_ = true;  // sources start suspended
}

void DDAbstractDatabaseLogger::updateAndResumeSaveTimer() {
  // Fires saveInterval_ after the first unsaved entry, then every saveInterval_ until a save
  // suspends it.
  if (!saveTimer_ || saveInterval_ <= 0 || unsavedTime_ == 0) return;
  std::uint64_t interval = Nanoseconds(saveInterval_);
  dispatch_source_set_timer(saveTimer_, unsavedTime_ + interval, interval, kLeeway);
  if (saveTimerSuspended_) {
    dispatch_resume(saveTimer_);
    saveTimerSuspended_ = false;
  }
}

void DDAbstractDatabaseLogger::destroySaveTimer() {
  if (!saveTimer_) return;
  dispatch_source_cancel(saveTimer_);
  // A suspended source is resumed before it goes, so that its cancellation completes.
  if (saveTimerSuspended_) dispatch_resume(saveTimer_);
  saveTimerSuspended_ = false;
  saveTimer_.reset();
}

void DDAbstractDatabaseLogger::createAndStartDeleteTimer() {
  // A delete timer needs both a positive interval and a positive maxAge_.
  if (deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
  deleteTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, loggerQueue());
  dispatch_source_set_event_handler(deleteTimer_, [self = weakSelf()] {
    if (auto logger = self.lock()) logger->performDelete();
  });
  updateDeleteTimer();
  dispatch_resume(deleteTimer_);
}

void DDAbstractDatabaseLogger::updateDeleteTimer() {
  if (!deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
  std::uint64_t interval = Nanoseconds(deleteInterval_);
  // With a 300 s interval and a delete at T, the next run is at T+300 s; before any delete, the
  // interval counts from now.
  dispatch_time_t from = lastDeleteTime_ > 0 ? lastDeleteTime_ : Now();
  dispatch_source_set_timer(deleteTimer_, from + interval, interval, kLeeway);
}

void DDAbstractDatabaseLogger::destroyDeleteTimer() {
  if (!deleteTimer_) return;
  dispatch_source_cancel(deleteTimer_);
  deleteTimer_.reset();
}

}  // namespace lumra
