#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/DDLogFileManager.h"

namespace lumra {

// The standard keeper of log files: the folder <Caches>/Logs (or one given), files named
// "log-XXXXXX.txt" after the first six characters of a fresh upper-case UUID, and at most
// maximumNumberOfLogFiles (default 5) archived files kept, compressed or not; the file being
// written does not count. Hold it by std::shared_ptr.
class DDLogFileManagerDefault : public DDLogFileManager,
                                public std::enable_shared_from_this<DDLogFileManagerDefault> {
 public:
  // An empty folder means the default one.
  explicit DDLogFileManagerDefault(std::string logsDirectory = {});

  unsigned maximumNumberOfLogFiles() const override;
  // A new value deletes the files beyond it, asynchronously on the logging queue.
  void setMaximumNumberOfLogFiles(unsigned maximumNumberOfLogFiles) override;

  std::string logsDirectory() override;
  std::vector<std::string> unsortedLogFilePaths() override;
  std::vector<std::string> unsortedLogFileNames() override;
  std::vector<std::shared_ptr<DDLogFileInfo>> unsortedLogFileInfos() override;
  std::vector<std::string> sortedLogFilePaths() override;
  std::vector<std::string> sortedLogFileNames() override;
  std::vector<std::shared_ptr<DDLogFileInfo>> sortedLogFileInfos() override;
  // Creates "log-XXXXXX.txt" under a name not in use, then deletes old files.
  std::optional<std::string> createNewLogFile() override;

  // <Caches>/Logs of the current sandbox.
  static std::string defaultLogsDirectory();
  // True for "log-" followed by six characters of "0123456789ABCDEF" (what follows is free, so
  // "log-0A1B2C.txt.gz" counts and "log-0a1b2c.txt" or "temp-log-0A1B2C.txt.gz" do not).
  static bool isLogFile(const std::string& fileName);
  // The first six characters of a new upper-case UUID.
  static std::string generateShortUUID();

  // Keeps the newest maximumNumberOfLogFiles archived files and deletes the older ones, with the
  // marks they leave behind where the file system has no extended attributes. A file and its
  // ".gz" count once.
  void deleteOldLogFiles();

 protected:
  // Held while old files are deleted, and by anything that replaces a file with another under a
  // new name (compression), so that a deletion pass never sees half of a replacement.
  std::mutex replaceMutex_;

 private:
  // Now on the shared clock in whole microseconds (as the creation mark records it), but later
  // than the previous answer, so that files made in a burst (or while a test's clock stands
  // still) keep the order in which they were made.
  Date nextCreationDate();

  const std::string logsDirectory_;
  std::atomic<unsigned> maximumNumberOfLogFiles_{5};
  std::atomic<long long> lastCreationMicros_{0};
};

}  // namespace lumra
