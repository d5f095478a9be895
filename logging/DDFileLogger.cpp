/*
 * Appends formatted lines through a POSIX descriptor to the log-file manager's current file, and
 * rolls that file by size and by age. logMessages asks currentLogFileHandle for a descriptor,
 * which gets a file from currentLogFileInfo (the newest unarchived file, or a new one), opens it
 * at its end and arms the age timer. Lines collect in pending_ and go out through WriteAll.
 * rollLogFileNow hands the descriptor off for closing, archives the file and clears both cached
 * members, so the next message opens a fresh file. All of this state belongs to the logger's
 * queue.
 */
#include "logging/DDFileLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "logging/DDLogFileFormatterDefault.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/LogFileClosing.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

namespace {

// Bytes written before a failure.
std::size_t WriteAll(int fd, const char* bytes, std::size_t size) {
  // Loops over partial writes and retries on EINTR; any other error stops it. For example, a
  // 100-byte write answered with 60 and then 40 returns 100, so currentOffset_ grows only by the
  // bytes actually written.
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, bytes + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

}  // namespace

DDFileLogger::DDFileLogger() : DDFileLogger(std::make_shared<DDLogFileManagerDefault>()) {}

DDFileLogger::DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager)
    : DDAbstractLogger("cocoa.lumberjack.fileLogger"), logFileManager_(std::move(logFileManager)) {
  // Set directly because setLogFormatter calls shared_from_this, which cannot work inside a
  // constructor; this first formatter never hears didAddToLogger.
  formatter_ = std::make_shared<DDLogFileFormatterDefault>();
}

DDFileLogger::~DDFileLogger() {
  if (rollingTimer_) dispatch_source_cancel(rollingTimer_);
  closeHandle();
}

std::uint64_t DDFileLogger::maximumFileSize() {
  std::uint64_t result = 0;
  runInQueueOrder([&] { result = maximumFileSize_; }, true);
  return result;
}

void DDFileLogger::setMaximumFileSize(std::uint64_t maximumFileSize) {
  // The captured shared pointer keeps the logger alive until the queued block has run.
  auto self = std::static_pointer_cast<DDFileLogger>(shared_from_this());
  runInQueueOrder(
      [self, maximumFileSize] {
        self->maximumFileSize_ = maximumFileSize;
        // Lowering the limit below the current offset rolls at once; for example, an offset of 800
        // KB with a new limit of 512 KB.
        self->maybeRollLogFileDueToSize();
      },
      false);
}

double DDFileLogger::rollingFrequency() {
  double result = 0;
  runInQueueOrder([&] { result = rollingFrequency_; }, true);
  return result;
}

void DDFileLogger::setRollingFrequency(double rollingFrequency) {
  auto self = std::static_pointer_cast<DDFileLogger>(shared_from_this());
  runInQueueOrder(
      [self, rollingFrequency] {
        self->rollingFrequency_ = rollingFrequency;
        self->maybeRollLogFileDueToAge();
      },
      false);
}

void DDFileLogger::rollLogFile() {
  // Off the logger's queue the roll is queued, so the call returns before the file has rolled.
  if (isOnInternalLoggerQueue()) {
    rollLogFileNow();
    return;
  }
  auto self = std::static_pointer_cast<DDFileLogger>(shared_from_this());
  runInQueueOrder([self] { self->rollLogFileNow(); }, false);
}

std::shared_ptr<DDLogFileInfo> DDFileLogger::currentLogFileInfo() {
  if (currentLogFileInfo_) return currentLogFileInfo_;
  std::vector<std::shared_ptr<DDLogFileInfo>> infos = logFileManager_->sortedLogFileInfos();
  if (!infos.empty() && !infos.front()->isArchived()) {
    const std::shared_ptr<DDLogFileInfo>& newest = infos.front();
    // For example, with the default limit of 1 MiB, a newest file of exactly 1,048,576 bytes
    // counts as full. It is archived here and is not reused.
    bool full = (maximumFileSize_ > 0 && newest->fileSize() >= maximumFileSize_) ||
                (rollingFrequency_ > 0 && newest->age() >= rollingFrequency_);
    if (full) {
      newest->setIsArchived(true);
      logFileManager_->didArchiveLogFile(newest->filePath());
    } else {
      currentLogFileInfo_ = newest;
    }
  }
  if (!currentLogFileInfo_) {
    // If no file can be created, null comes back, and logMessages drops messages until a later
    // call succeeds.
    if (std::optional<std::string> path = logFileManager_->createNewLogFile()) {
      currentLogFileInfo_ = DDLogFileInfo::logFileWithPath(std::move(*path));
    }
  }
  return currentLogFileInfo_;
}

int DDFileLogger::currentLogFileHandle() {
  if (currentLogFileHandle_ >= 0) return currentLogFileHandle_;
  // The chosen file can go away before it is opened (a rolled file that the listing caught just
  // before its compression removed it): then another one is chosen or created at once, so that
  // the message in hand is not lost.
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    std::shared_ptr<DDLogFileInfo> info = currentLogFileInfo();
    if (!info) return -1;
    fd = ::open(info->filePath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Clearing the cached info makes the next try list the files again or create a new one.
    if (fd < 0) currentLogFileInfo_.reset();
  }
  if (fd < 0) return -1;
  // The offset starts at the file's current end so that the size limit counts bytes already there;
  // if lseek fails, it starts at 0.
  off_t end = ::lseek(fd, 0, SEEK_END);
  currentOffset_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  currentLogFileHandle_ = fd;
  scheduleTimerToRollLogFileDueToAge();
  return fd;
}

void DDFileLogger::logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) {
  logMessages({logMessage});
}

void DDFileLogger::logMessages(
    const std::vector<std::shared_ptr<const DDLogMessage>>& logMessages) {
  // Lines bound for the open file, written with one append when the batch ends, when they bring
  // the file to its size limit (that line is the file's last) or when they pile up.
  auto writePending = [&] {
    if (pending_.empty()) return;
    currentOffset_ += WriteAll(currentLogFileHandle_, pending_.data(), pending_.size());
    pending_.clear();
  };
  for (const auto& logMessage : logMessages) {
    std::optional<std::string> line =
        formatter_ ? formatter_->formatLogMessage(*logMessage) : logMessage->logMsg;
    if (!line) continue;
    if (currentLogFileHandle() < 0) continue;
    pending_ += *line;
    // An empty line becomes "\n", so every message takes up exactly one line.
    if (line->empty() || line->back() != '\n') pending_ += '\n';
    // Pending bytes count toward the limit. For example, an offset of 1,048,500 plus an 80-byte
    // line reaches 1,048,580, which is at least 1 MiB, so the file is written and rolled, and the
    // next message opens a new file.
    bool full = maximumFileSize_ > 0 && currentOffset_ + pending_.size() >= maximumFileSize_;
    if (full || pending_.size() >= kMaxPendingBytes) {
      writePending();
      maybeRollLogFileDueToSize();
    }
  }
  writePending();
}

void DDFileLogger::willRemoveLogger() { rollLogFileNow(); }

void DDFileLogger::rollLogFileNow() {
  if (currentLogFileHandle_ < 0) return;
  SyncAndCloseLogFileInBackground(std::exchange(currentLogFileHandle_, -1));
  // The info is set whenever a descriptor is open, because the descriptor is only ever opened from
  // it.
  currentLogFileInfo_->setIsArchived(true);
  logFileManager_->didRollAndArchiveLogFile(currentLogFileInfo_->filePath());
  currentLogFileInfo_.reset();
  // No new timer is armed here; the next file gets one when currentLogFileHandle opens it.
  if (rollingTimer_) {
    dispatch_source_cancel(rollingTimer_);
    rollingTimer_.reset();
  }
}

void DDFileLogger::maybeRollLogFileDueToSize() {
  if (maximumFileSize_ > 0 && currentLogFileHandle_ >= 0 && currentOffset_ >= maximumFileSize_) {
    rollLogFileNow();
  }
}

void DDFileLogger::maybeRollLogFileDueToAge() {
  if (rollingFrequency_ > 0 && currentLogFileInfo_ &&
      currentLogFileInfo_->age() >= rollingFrequency_) {
    rollLogFileNow();
  } else {
    // If a new frequency has not yet been reached, the timer is re-aimed. For example, with 3600 s
    // on a file 1800 s old, it fires in 1800 s.
    scheduleTimerToRollLogFileDueToAge();
  }
}

void DDFileLogger::scheduleTimerToRollLogFileDueToAge() {
  // Cancelling the old timer first leaves at most one timer pending.
  if (rollingTimer_) {
    dispatch_source_cancel(rollingTimer_);
    rollingTimer_.reset();
  }
  if (!currentLogFileInfo_ || rollingFrequency_ <= 0) return;
  // Without a creation date the file's age is 0: it never rolls by age, so no timer.
  std::optional<Date> created = currentLogFileInfo_->creationDate();
  if (!created) return;
  // Clamped so that the nanosecond count stays representable; such a timer never fires anyway.
  double delay =
      std::clamp(created->secondsSince1970 + rollingFrequency_ - Clock::shared().now(), 0.0, 9e9);
  rollingTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, loggerQueue());
  // The weak pointer keeps the timer from holding the logger alive; once the logger is gone, the
  // handler does nothing.
  std::weak_ptr<DDAbstractLogger> weak = weak_from_this();
  dispatch_source_set_event_handler(rollingTimer_, [weak] {
    if (auto self = weak.lock()) static_cast<DDFileLogger&>(*self).maybeRollLogFileDueToAge();
  });
  // One shot: the interval is DISPATCH_TIME_FOREVER, and the timer fires once per scheduling.
  dispatch_source_set_timer(
      rollingTimer_,
      dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(delay * NSEC_PER_SEC)),
      DISPATCH_TIME_FOREVER, 1);
  dispatch_resume(rollingTimer_);
}

void DDFileLogger::closeHandle() {
  // Unlike a roll, this syncs and closes on the calling thread; the destructor uses it.
  if (currentLogFileHandle_ < 0) return;
  ::fsync(currentLogFileHandle_);
  ::close(currentLogFileHandle_);
  currentLogFileHandle_ = -1;
}

}  // namespace lumra
