#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/DDLogFileInfo.h"

namespace lumra {

// What a file logger needs from the keeper of its folder (DDLogFileManager protocol): where the
// files are, which exist, a new one on demand, and how many archived files to keep. The file
// logger calls it on its own queue; a manager may be shared with other readers (the log upload),
// so implementations keep no unguarded state.
class DDLogFileManager {
 public:
  virtual ~DDLogFileManager() = default;

  // Archived files to keep (0 keeps all).
  virtual unsigned maximumNumberOfLogFiles() const = 0;
  virtual void setMaximumNumberOfLogFiles(unsigned maximumNumberOfLogFiles) = 0;

  // The folder of the log files, created when missing.
  virtual std::string logsDirectory() = 0;

  // The log files in the folder, as paths, names or infos; the sorted forms list the newest
  // first by creation date.
  virtual std::vector<std::string> unsortedLogFilePaths() = 0;
  virtual std::vector<std::string> unsortedLogFileNames() = 0;
  virtual std::vector<std::shared_ptr<DDLogFileInfo>> unsortedLogFileInfos() = 0;
  virtual std::vector<std::string> sortedLogFilePaths() = 0;
  virtual std::vector<std::string> sortedLogFileNames() = 0;
  virtual std::vector<std::shared_ptr<DDLogFileInfo>> sortedLogFileInfos() = 0;

  // Creates a new, empty log file and answers its path; nullopt when it could not be made.
  virtual std::optional<std::string> createNewLogFile() = 0;

  // Optional notices from the file logger; the defaults do nothing.
  // A file found full at start-up was marked archived.
  virtual void didArchiveLogFile(const std::string& logFilePath) {}
  // The current file was rolled and marked archived.
  virtual void didRollAndArchiveLogFile(const std::string& logFilePath) {}
};

}  // namespace lumra
