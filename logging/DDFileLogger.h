#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/DDAbstractLogger.h"
#include "logging/DDLogFileInfo.h"
#include "logging/DDLogFileManager.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

// Appends each message as one line to the current file of its log-file manager, and rolls the
// file (marks it archived, tells the manager and has it flushed to disk and closed on a queue of
// its own) once it reaches maximumFileSize bytes or is rollingFrequency seconds old. At start the
// newest unarchived file is written on unless it is already full or too old. Whole lines go to the
// file in single appends (the lines of one batch from DDLog together), so every line is in the file
// when logMessage(s) returns and lines never mix.
//
// All other file work runs on the logger's queue ("cocoa.lumberjack.fileLogger"); the age timer
// fires there and follows Clock::shared(). Make it with std::make_shared.
class DDFileLogger : public DDAbstractLogger {
 public:
  static constexpr std::uint64_t kDefaultMaximumFileSize = 1024 * 1024;
  static constexpr double kDefaultRollingFrequency = 60 * 60 * 24;
  // Lines held back for one append at most.
  static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

  // Over a new DDLogFileManagerDefault.
  DDFileLogger();
  explicit DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager);
  // Syncs and closes the current file and cancels the age timer.
  ~DDFileLogger() override;

  // Bytes after which the file rolls; 0 switches rolling by size off. Setters are queued through
  // the logging queue and then the logger's queue and run the matching check; getters read
  // through both queues, so they see every earlier setter.
  std::uint64_t maximumFileSize();
  void setMaximumFileSize(std::uint64_t maximumFileSize);
  // Seconds after which the file rolls; 0 or less switches rolling by age off.
  double rollingFrequency();
  void setRollingFrequency(double rollingFrequency);

  const std::shared_ptr<DDLogFileManager>& logFileManager() const { return logFileManager_; }

  // Rolls the current file: at once on the logger's queue, else queued in the queue order.
  void rollLogFile();

  // Formats each message (the formatter's line, else the text; nothing for a formatter's
  // nullopt), adds "\n" when missing, appends the lines and rolls once the file reached the size
  // limit: the line that reaches it is the last of its file.
  void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) override;
  void logMessages(const std::vector<std::shared_ptr<const DDLogMessage>>& logMessages) override;
  // Removing the logger rolls the current file.
  void willRemoveLogger() override;

  // Logger's queue only: the file being written (chosen or created on demand; null when none
  // could be made) and its open descriptor (-1 when it could not be opened).
  std::shared_ptr<DDLogFileInfo> currentLogFileInfo();
  int currentLogFileHandle();

 private:
  void rollLogFileNow();
  void maybeRollLogFileDueToSize();
  void maybeRollLogFileDueToAge();
  void scheduleTimerToRollLogFileDueToAge();
  void closeHandle();

  const std::shared_ptr<DDLogFileManager> logFileManager_;
  // Logger's queue only (and the destructor).
  std::uint64_t maximumFileSize_ = kDefaultMaximumFileSize;
  double rollingFrequency_ = kDefaultRollingFrequency;
  std::shared_ptr<DDLogFileInfo> currentLogFileInfo_;
  int currentLogFileHandle_ = -1;
  // Write offset of the open descriptor.
  std::uint64_t currentOffset_ = 0;
  // Lines of the batch being written; empty between batches (kept for its capacity).
  std::string pending_;
  dispatch_source_t rollingTimer_;
};

}  // namespace lumra
