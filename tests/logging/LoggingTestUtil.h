/*
 * Helpers shared by the logging tests for files, lines, gzip output, time prefixes, formatting and
 * capturing messages. Gunzip decodes with zlib inside the process, while HaveGzip, GzipTest and
 * GzipDecompress run the gzip command through the shell, so tests check HaveGzip before using the
 * other two. CapturingLogger guards its state with one mutex and one condition variable.
 * logMessage appends and signals, and while hold is in effect it blocks the logger's queue until
 * release, so a test can pile up work and then watch it arrive with waitForCount.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "logging/DDAbstractLogger.h"
#include "logging/DDLog.h"
#include "logging/DDLogFormatter.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"

namespace lumra::test {

inline std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string; binary mode passes bytes through
  // unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only newline-terminated pieces become lines, so "a\n\nb" gives "a" and "", and the
  // unterminated "b" is dropped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Entry names of a folder, sorted.
inline std::vector<std::string> ListDir(const std::string& path) {
  // A folder that cannot be listed gives an empty list.
  return NSFileManager::defaultManager().contentsOfDirectoryAtPath(path).value_or(
      std::vector<std::string>{});
}

inline bool Exists(const std::string& path) {
  return NSFileManager::defaultManager().fileExistsAtPath(path);
}

// The content of a gzip file, inflated in-process; nullopt when it is no complete gzip stream.
inline std::optional<std::string> Gunzip(const std::string& path) {
  std::string packed = ReadFile(path);
  z_stream stream{};
  // 31 is zlib's 15-bit window plus 16, which makes inflate expect a gzip header and trailer.
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[4096];
  int result;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // Z_OK means more output may follow; the loop ends at stream end, at Z_BUF_ERROR when the
    // input runs out early, or at a data error.
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result == Z_OK);
  // Bytes left after the end of the stream, such as a second gzip member, also count as
  // incomplete; an empty file never reaches stream end.
  bool complete = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return out;
}

// command -v exits 0 only when the shell finds gzip.
inline bool HaveGzip() { return std::system("command -v gzip >/dev/null 2>&1") == 0; }

// Exit status of `gzip -t`.
inline int GzipTest(const std::string& path) {
  // The path is single-quoted for the shell; a status that is not a normal exit, such as death by
  // a signal, becomes -1.
  int status = std::system(("gzip -t '" + path + "' 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What `gzip -dc` writes for the file.
inline std::string GzipDecompress(const std::string& path) {
  std::string out;
  // The result is empty when the pipe cannot be opened; gzip's error output is not captured.
  FILE* pipe = ::popen(("gzip -dc '" + path + "'").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// True when `text` starts with a local time as "yyyy-MM-dd HH:mm:ss:SSS".
inline bool StartsWithMillisecondTime(const std::string& text) {
  const std::string shape = "0000-00-00 00:00:00:000";
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the shape accepts any digit; every other character must match exactly, including
    // the colon before the milliseconds.
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// "<context>|<flag>|<text>": enough to tell messages apart in a file.
class PlainFormatter : public DDLogFormatter {
 public:
  std::optional<std::string> formatLogMessage(const DDLogMessage& message) override {
    // The flag is printed as its number, for instance 4 for info, as the tests expect.
    return std::to_string(message.logContext) + "|" + std::to_string(message.logFlag) + "|" +
           message.logMsg;
  }
};

// Keeps every message it receives; can hold the logger's queue until released.
class CapturingLogger : public DDAbstractLogger {
 public:
  CapturingLogger() : DDAbstractLogger("test.capturing") {}

  void logMessage(const std::shared_ptr<const DDLogMessage>& message) override {
    std::unique_lock lock(mutex_);
    messages_.push_back(message);
    // The signal is sent before waiting, so waitForCount sees the new message even while this call
    // stays held.
    changed_.notify_all();
    // While held_ is set this call blocks, stalling whatever queue delivers messages until
    // release.
    changed_.wait(lock, [this] { return !held_; });
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes_;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    // No notify is needed, since nothing waits for held_ to become true.
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (bounded) until at least `count` messages arrived.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns false after 20 seconds without enough messages, so a stuck test fails instead of
    // hanging.
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return messages_.size() >= count; });
  }
  std::vector<std::shared_ptr<const DDLogMessage>> messages() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate while messages keep arriving.
    return messages_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& message : messages_) result.push_back(message->logMsg);
    return result;
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

 private:
  // mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<const DDLogMessage>> messages_;
  bool held_ = false;
  int flushes_ = 0;
};

// Leaves the process-wide logging core empty after each test.
class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Loggers are removed before the flush, so the core starts the next test with no loggers.
    DDLog::removeAllLoggers();
    DDLog::flushLog();
  }
};

}  // namespace lumra::test
