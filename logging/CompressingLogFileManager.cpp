/*
 * Runs the compression passes the header describes. A pass holds mutex_, picks one archived,
 * uncompressed file, and startLocked() records its path in compressing_ and hands the file to a
 * detached thread. That thread streams the file through Deflate() into a temporary file and swaps
 * it in while holding replaceMutex_. Its outcome is posted back to the logging queue: success runs
 * the next pass at once, and failure schedules one after kRetryDelay. Every start goes through
 * startLocked() with mutex_ held, so compressing_ keeps a path from being started twice.
 */
#include "logging/CompressingLogFileManager.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "logging/DDLog.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {

namespace {

// Input is read up to 2048 bytes at a time, and output leaves in chunks of at most 1024 bytes, so
// one buffer of input can take several deflate calls.
constexpr std::size_t kInputBufferSize = 2048;
constexpr std::size_t kOutputBufferSize = 1024;

// Retries a read that a signal cut short; returns 0 at end of file and -1 for any other error.
ssize_t ReadSome(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Loops over short writes until every byte is out; false on the first error other than EINTR.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Streams `in` through deflate with the gzip wrapper into `out`: a sync flush after each read
// while the input goes on, finish once it has ended.
bool Deflate(int in, int out) {
  z_stream stream{};
  // Window bits 31 are zlib's 15 plus 16, which selects the gzip header and trailer instead of the
  // zlib wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  std::uint8_t input[kInputBufferSize];
  std::uint8_t output[kOutputBufferSize];
  std::size_t pending = 0;
  bool atEnd = false;
  bool ok = true;
  for (;;) {
    // Reads only while the buffer has room, appending after the bytes deflate left unconsumed; a
    // 0-byte read marks the end, and from then on every call uses Z_FINISH.
    if (!atEnd && pending < sizeof input) {
      ssize_t n = ReadSome(in, input + pending, sizeof input - pending);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) atEnd = true;
      pending += static_cast<std::size_t>(n);
    }
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(pending);
    stream.next_out = output;
    stream.avail_out = sizeof output;
    int result = deflate(&stream, atEnd ? Z_FINISH : Z_SYNC_FLUSH);
    if (result == Z_STREAM_ERROR || !WriteAll(out, output, sizeof output - stream.avail_out)) {
      ok = false;
      break;
    }
    // Moves unconsumed input to the front: with pending 2048 and avail_in 300, the 300 bytes at
    // offset 1748 move to 0 and pending becomes 300.
    std::memmove(input, input + (pending - stream.avail_in), stream.avail_in);
    pending = stream.avail_in;
    // Z_STREAM_END comes only under Z_FINISH, once all input and the gzip trailer have been
    // written.
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return ok;
}

}  // namespace

CompressingLogFileManager::CompressingLogFileManager(Token, std::string logsDirectory)
    : DDLogFileManagerDefault(std::move(logsDirectory)) {}

std::shared_ptr<CompressingLogFileManager> CompressingLogFileManager::create(
    std::string logsDirectory) {
  auto manager = std::make_shared<CompressingLogFileManager>(Token{}, std::move(logsDirectory));
  manager->schedulePass(kFirstPassDelay);
  return manager;
}

void CompressingLogFileManager::schedulePass(double delay) {
  // A pass scheduled for a manager that is gone does nothing.
  std::weak_ptr<DDLogFileManagerDefault> weak = weak_from_this();
  // For the first pass this is 5.0 * NSEC_PER_SEC, or 5,000,000,000 ns from now.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(delay * NSEC_PER_SEC)),
                 DDLog::loggingQueue(), [weak] {
                   if (auto self = weak.lock()) {
                     // weak_from_this() yields the base type, so the locked pointer is cast back
                     // down to reach compressNextLogFile().
                     static_cast<CompressingLogFileManager&>(*self).compressNextLogFile();
                   }
                 });
}

void CompressingLogFileManager::didArchiveLogFile(const std::string& logFilePath) {
  std::lock_guard lock(mutex_);
  // Until a pass has gone over the folder, the file is left for the next pass.
  if (upToDate_) startLocked(DDLogFileInfo::logFileWithPath(logFilePath));
}

void CompressingLogFileManager::didRollAndArchiveLogFile(const std::string& logFilePath) {
  didArchiveLogFile(logFilePath);
}

void CompressingLogFileManager::compressNextLogFile() {
  std::lock_guard lock(mutex_);
  // A running compression blocks the pass, and its success handler starts the next one; upToDate_
  // keeps its last value here.
  if (!compressing_.empty()) return;
  upToDate_ = false;
  std::vector<std::shared_ptr<DDLogFileInfo>> infos = sortedLogFileInfos();
  // An empty folder returns with upToDate_ still false, so roll notices start nothing until a pass
  // finds files.
  if (infos.empty()) return;
  // Walks sortedLogFileInfos() from its end and starts only the first archived, uncompressed file
  // it meets.
  for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
    const std::shared_ptr<DDLogFileInfo>& info = *it;
    if (info->isArchived() && !info->isCompressed()) {
      startLocked(info);
      break;
    }
  }
  upToDate_ = true;
}

void CompressingLogFileManager::compressLogFile(const std::shared_ptr<DDLogFileInfo>& logFile) {
  std::lock_guard lock(mutex_);
  startLocked(logFile);
}

void CompressingLogFileManager::startLocked(const std::shared_ptr<DDLogFileInfo>& logFile) {
  // insert() reports false for a path already in compressing_, and such a call starts nothing.
  if (!compressing_.insert(logFile->filePath()).second) return;
  auto self = std::static_pointer_cast<CompressingLogFileManager>(shared_from_this());
  // The thread and its completion block each hold self and logFile, which keeps both alive until
  // the result is handled.
  NSThread::detachNewThread([self, logFile] {
    bool succeeded = self->backgroundThread_CompressLogFile(*logFile);
    dispatch_async(DDLog::loggingQueue(), [self, logFile, succeeded] {
      if (succeeded) {
        self->compressionDidSucceed(logFile);
      } else {
        self->compressionDidFail(logFile);
      }
    });
  });
}

void CompressingLogFileManager::compressionDidSucceed(
    const std::shared_ptr<DDLogFileInfo>& logFile) {
  {
    // The lock is released before compressNextLogFile(), which takes mutex_ itself; std::mutex is
    // not recursive.
    std::lock_guard lock(mutex_);
    compressing_.erase(logFile->filePath());
  }
  compressNextLogFile();
}

void CompressingLogFileManager::compressionDidFail(const std::shared_ptr<DDLogFileInfo>& logFile) {
  {
    std::lock_guard lock(mutex_);
    compressing_.erase(logFile->filePath());
  }
  // The failed file is not marked here, so the pass after kRetryDelay can pick it up again.
  schedulePass(kRetryDelay);
}

bool CompressingLogFileManager::isCompressing() const {
  std::lock_guard lock(mutex_);
  return !compressing_.empty();
}

bool CompressingLogFileManager::upToDate() const {
  std::lock_guard lock(mutex_);
  return upToDate_;
}

bool CompressingLogFileManager::backgroundThread_CompressLogFile(DDLogFileInfo& logFile) {
  const std::string sourcePath = logFile.filePath();
  const std::string tempPath = logFile.tempFilePathByAppendingPathExtension("gz");
  const std::string compressedName = logFile.fileNameByAppendingPathExtension("gz");

  int in = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // A temporary file left by an earlier attempt is overwritten.
  int out = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = Deflate(in, out);
  ::close(in);
  // close() runs whatever Deflate() returned, and a failing close counts as failure because write
  // errors may be reported only there.
  ok = ::close(out) == 0 && ok;
  DDLogFileInfo temp(tempPath);
  if (!ok) {
    temp.deleteFile();
    return false;
  }
  // The compressed file replaces the original only once it is complete and marked, so that a
  // failure at any step leaves the original in place. It keeps the original's creation time, and
  // so its place among the other files.
  if (std::optional<Date> created = logFile.creationDate()) temp.setCreationDate(*created);
  temp.setIsArchived(true);
  // Held to the end, so compression threads replace their files one at a time.
  std::lock_guard lock(replaceMutex_);
  // Removes any earlier "<name>.gz" beside the source, so the rename can take that name.
  DDLogFileInfo(
      StringByAppendingPathComponent(StringByDeletingLastPathComponent(sourcePath), compressedName))
      .deleteFile();
  temp.renameFile(compressedName);
  // A rename that did not happen leaves the temporary name; that file is then removed.
  if (temp.fileName() != compressedName) {
    temp.deleteFile();
    return false;
  }
  // An original that is already gone was pruned (or uploaded) meanwhile: its ".gz" goes too.
  if (!logFile.deleteFile()) temp.deleteFile();
  return true;
}

}  // namespace lumra
