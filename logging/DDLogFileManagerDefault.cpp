#include "logging/DDLogFileManagerDefault.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <set>
#include <utility>

#include "logging/DDLog.h"
#include "logging/LogFileClosing.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUUID.h"

namespace lumra {

DDLogFileManagerDefault::DDLogFileManagerDefault(std::string logsDirectory)
    : logsDirectory_(logsDirectory.empty() ? defaultLogsDirectory() : std::move(logsDirectory)) {}

unsigned DDLogFileManagerDefault::maximumNumberOfLogFiles() const {
  return maximumNumberOfLogFiles_.load();
}

void DDLogFileManagerDefault::setMaximumNumberOfLogFiles(unsigned maximumNumberOfLogFiles) {
  if (maximumNumberOfLogFiles_.exchange(maximumNumberOfLogFiles) == maximumNumberOfLogFiles) {
    return;
  }
  std::weak_ptr<DDLogFileManagerDefault> weak = weak_from_this();
  if (weak.expired()) {
    deleteOldLogFiles();
    return;
  }
  dispatch_async(DDLog::loggingQueue(), [weak] {
    if (auto self = weak.lock()) self->deleteOldLogFiles();
  });
}

std::string DDLogFileManagerDefault::logsDirectory() {
  NSFileManager::defaultManager().createDirectoryAtPath(logsDirectory_, true);
  return logsDirectory_;
}

std::vector<std::string> DDLogFileManagerDefault::unsortedLogFileNames() {
  std::vector<std::string> names = NSFileManager::defaultManager()
                                       .contentsOfDirectoryAtPath(logsDirectory())
                                       .value_or(std::vector<std::string>{});
  std::erase_if(names, [](const std::string& name) { return !isLogFile(name); });
  return names;
}

std::vector<std::string> DDLogFileManagerDefault::unsortedLogFilePaths() {
  std::vector<std::string> paths;
  for (const std::string& name : unsortedLogFileNames()) {
    paths.push_back(StringByAppendingPathComponent(logsDirectory_, name));
  }
  return paths;
}

std::vector<std::shared_ptr<DDLogFileInfo>> DDLogFileManagerDefault::unsortedLogFileInfos() {
  std::vector<std::shared_ptr<DDLogFileInfo>> infos;
  for (std::string& path : unsortedLogFilePaths()) {
    infos.push_back(DDLogFileInfo::logFileWithPath(std::move(path)));
  }
  return infos;
}

std::vector<std::shared_ptr<DDLogFileInfo>> DDLogFileManagerDefault::sortedLogFileInfos() {
  std::vector<std::shared_ptr<DDLogFileInfo>> infos = unsortedLogFileInfos();
  std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
    return DDLogFileInfo::reverseCompareByCreationDate(*a, *b);
  });
  return infos;
}

std::vector<std::string> DDLogFileManagerDefault::sortedLogFilePaths() {
  std::vector<std::string> paths;
  for (const auto& info : sortedLogFileInfos()) paths.push_back(info->filePath());
  return paths;
}

std::vector<std::string> DDLogFileManagerDefault::sortedLogFileNames() {
  std::vector<std::string> names;
  for (const auto& info : sortedLogFileInfos()) names.push_back(info->fileName());
  return names;
}

std::optional<std::string> DDLogFileManagerDefault::createNewLogFile() {
  std::string directory = logsDirectory();
  for (;;) {
    std::string path =
        StringByAppendingPathComponent(directory, "log-" + generateShortUUID() + ".txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    ::close(fd);
    DDLogFileInfo info(path);
    // A mark left by an earlier file of the same name must not carry over.
    info.setIsArchived(false);
    info.setCreationDate(nextCreationDate());
    deleteOldLogFiles();
    return path;
  }
}

Date DDLogFileManagerDefault::nextCreationDate() {
  long long now = std::llround(Clock::shared().now() * 1e6);
  long long previous = lastCreationMicros_.load();
  long long next;
  do {
    next = std::max(now, previous + 1);
  } while (!lastCreationMicros_.compare_exchange_weak(previous, next));
  return Date{static_cast<double>(next) / 1e6};
}

std::string DDLogFileManagerDefault::defaultLogsDirectory() {
  std::vector<std::string> caches =
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
  return StringByAppendingPathComponent(caches.empty() ? NSHomeDirectory() : caches.front(),
                                        "Logs");
}

bool DDLogFileManagerDefault::isLogFile(const std::string& fileName) {
  if (fileName.size() < 10 || fileName.rfind("log-", 0) != 0) return false;
  return std::all_of(fileName.begin() + 4, fileName.begin() + 10,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string DDLogFileManagerDefault::generateShortUUID() {
  return NSUUID().UUIDString().substr(0, 6);
}

void DDLogFileManagerDefault::deleteOldLogFiles() {
  unsigned keep = maximumNumberOfLogFiles();
  if (keep == 0) return;
  std::lock_guard lock(replaceMutex_);
  std::vector<std::shared_ptr<DDLogFileInfo>> infos = sortedLogFileInfos();
  // A file whose ".gz" already exists is being replaced by it (compression renames the finished
  // ".gz" into place before it deletes the original): the pair counts once, as the ".gz".
  std::set<std::string> names;
  for (const auto& info : infos) names.insert(info->fileName());
  std::erase_if(infos, [&](const std::shared_ptr<DDLogFileInfo>& info) {
    return !info->isCompressed() && names.count(info->fileNameByAppendingPathExtension("gz")) > 0;
  });
  // The newest file, while unarchived, is the one being written: it does not count.
  std::size_t first = !infos.empty() && !infos.front()->isArchived() ? 1 : 0;
  for (std::size_t i = first + keep; i < infos.size(); ++i) {
    // Held open across its removal, the file's blocks are released by the last close, in the
    // background: for a file already on disk that takes long, and this runs as a new file is made.
    int fd = ::open(infos[i]->filePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    infos[i]->deleteFile();
    if (fd >= 0) SyncAndCloseLogFileInBackground(fd);
  }

  // Marks kept beside files (no extended attributes) whose log file went some other way, such
  // as a successful upload. A ".gz" about to be renamed into place from its temporary file has
  // its marks already; they stay. The temporary file is looked at first: once it is gone, the
  // rename has happened.
  std::string directory = logsDirectory_;
  NSFileManager& manager = NSFileManager::defaultManager();
  for (const std::string& name :
       manager.contentsOfDirectoryAtPath(directory).value_or(std::vector<std::string>{})) {
    if (!DDLogFileInfo::isSidecarName(name)) continue;
    std::string target = name.substr(1, name.find('#') - 1);
    if (isLogFile(target) &&
        !manager.fileExistsAtPath(StringByAppendingPathComponent(directory, "temp-" + target)) &&
        !manager.fileExistsAtPath(StringByAppendingPathComponent(directory, target))) {
      ::unlink(StringByAppendingPathComponent(directory, name).c_str());
    }
  }
}

}  // namespace lumra
