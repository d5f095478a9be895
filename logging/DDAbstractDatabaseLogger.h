#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "logging/DDAbstractLogger.h"
#include "platform/Foundation/Data.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

// The base of loggers that keep entries in a database: entries are stored one by one (db_log) and
// saved in batches (db_save), once saveThreshold entries are unsaved or saveInterval seconds after
// the first unsaved one; entries older than maxAge are deleted (db_delete) every deleteInterval
// seconds. Times follow the shared clock.
//
// All work runs on the logger's queue. Setters and getters run directly when called there;
// otherwise they pass through the logging queue to the logger's queue, setters asynchronously and
// getters synchronously. Each setter acts only when the value really changes.
class DDAbstractDatabaseLogger : public DDAbstractLogger {
 public:
  explicit DDAbstractDatabaseLogger(std::string loggerName = "DDAbstractDatabaseLogger");
  ~DDAbstractDatabaseLogger() override;

  // Unsaved entries that force a save; 0 = no count limit. Default 500. A new threshold that is
  // already reached saves at once.
  std::uint32_t saveThreshold();
  void setSaveThreshold(std::uint32_t threshold);
  // Longest time in seconds an entry stays unsaved; 0 or less = no save timer. Default 60.
  TimeInterval saveInterval();
  void setSaveInterval(TimeInterval interval);
  // Age in seconds past which entries are deleted; 0 or less = never. Default 604,800 (7 days).
  // Lowering it, or switching it on, deletes at once.
  TimeInterval maxAge();
  void setMaxAge(TimeInterval interval);
  // Seconds between deletions; 0 or less = no delete timer. Default 300.
  TimeInterval deleteInterval();
  void setDeleteInterval(TimeInterval interval);
  // Whether every save also deletes old entries (db_saveAndDelete). Default false.
  bool deleteOnEverySave();
  void setDeleteOnEverySave(bool flag);

  // Saves the unsaved entries now.
  void savePendingLogEntries();
  // Deletes the entries older than maxAge now.
  void deleteOldLogEntries();

  void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) override;
  // Creates the timers.
  void didAddLogger() override;
  // Saves, then destroys the timers.
  void willRemoveLogger() override;
  // Saves.
  void flush() override;

 protected:
  // The database work of a concrete logger, called on the logger's queue. The base versions do
  // nothing; db_log answers whether the entry was accepted (only accepted entries count).
  virtual bool db_log(const DDLogMessage& logMessage) { return false; }
  virtual void db_save() {}
  virtual void db_delete() {}
  virtual void db_saveAndDelete() {}

 private:
  // Runs `block` on the logger's queue in queue order (directly when already there).
  void onLoggerQueue(const std::function<void()>& block, bool wait);
  std::weak_ptr<DDAbstractDatabaseLogger> weakSelf();

  void performSaveAndSuspendSaveTimer();
  void performDelete();
  void createSuspendedSaveTimer();
  void updateAndResumeSaveTimer();
  void destroySaveTimer();
  void createAndStartDeleteTimer();
  void updateDeleteTimer();
  void destroyDeleteTimer();

  // Everything below is read and written only on the logger's queue.
  std::uint32_t saveThreshold_ = 500;
  TimeInterval saveInterval_ = 60;
  TimeInterval maxAge_ = 60 * 60 * 24 * 7;
  TimeInterval deleteInterval_ = 60 * 5;
  bool deleteOnEverySave_ = false;

  std::uint32_t unsavedCount_ = 0;
  dispatch_time_t unsavedTime_ = 0;  // clock time of the first unsaved entry; 0 = none
  dispatch_source_t saveTimer_;
  bool saveTimerSuspended_ = false;
  dispatch_time_t lastDeleteTime_ = 0;  // 0 = never
  dispatch_source_t deleteTimer_;
};

}  // namespace lumra
