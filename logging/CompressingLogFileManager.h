#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "logging/DDLogFileInfo.h"
#include "logging/DDLogFileManagerDefault.h"

namespace lumra {

// A log-file manager that gzips archived files, each on a thread of its own: the file is streamed
// through deflate (gzip wrapper) into "temp-<name>.gz" beside it, which is marked archived and
// renamed to "<name>.gz"; then the original is deleted. Passes over the folder run on the logging
// queue: the first 5 s after creation, the next at once after a success and 900 s after a
// failure (times on Clock::shared()). A pass starts nothing while a compression runs and then
// takes the oldest archived, uncompressed file; a roll notice starts its file at once when the
// last pass found the folder up to date. A file already being compressed is never started again,
// so no two threads ever write the same temporary file.
class CompressingLogFileManager : public DDLogFileManagerDefault {
 public:
  static constexpr double kFirstPassDelay = 5.0;
  static constexpr double kRetryDelay = 900.0;

  // An empty folder means the default one. Schedules the first pass.
  static std::shared_ptr<CompressingLogFileManager> create(std::string logsDirectory = {});

  void didArchiveLogFile(const std::string& logFilePath) override;
  void didRollAndArchiveLogFile(const std::string& logFilePath) override;

  // One pass over the folder (see above).
  void compressNextLogFile();
  // Starts compressing `logFile` on a new thread unless it is already being compressed.
  void compressLogFile(const std::shared_ptr<DDLogFileInfo>& logFile);
  // Completion steps, on the logging queue.
  void compressionDidSucceed(const std::shared_ptr<DDLogFileInfo>& logFile);
  void compressionDidFail(const std::shared_ptr<DDLogFileInfo>& logFile);

  // True while at least one compression runs.
  bool isCompressing() const;
  // True when the last pass went over the folder and found work or none to start.
  bool upToDate() const;

  // The work of one compression thread; true when "<name>.gz" replaced the file.
  bool backgroundThread_CompressLogFile(DDLogFileInfo& logFile);

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  CompressingLogFileManager(Token, std::string logsDirectory);

 private:
  void schedulePass(double delay);
  void startLocked(const std::shared_ptr<DDLogFileInfo>& logFile);

  mutable std::mutex mutex_;
  bool upToDate_ = false;
  // Paths of the files being compressed.
  std::set<std::string> compressing_;
};

}  // namespace lumra
