/*
 * Writes log messages to standard error, optionally coloured, through one process-wide instance
 * built from the environment. Colour settings are turned into DDTTYLoggerColorProfile objects on
 * the caller's thread, using the terminal fixed at construction. They are then applied to the
 * profile lists on the logger's queue, where logMessage also reads them, so those lists need no
 * lock. logMessage formats the line, picks a profile, and gathers the colour codes, prefix, text,
 * newline and reset into one writev sequence.
 */
#include "logging/DDTTYLogger.h"

#include <errno.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "logging/DDLog.h"

namespace lumra {

namespace {

// Function-local statics are built on first use, so they exist before any caller reaches them.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<DDTTYLogger>& sharedLogger() {
  static std::shared_ptr<DDTTYLogger> logger;  // guarded by sharedMutex()
  return logger;
}

// Only whole seconds go through localtime_r; the fraction is truncated to milliseconds. For
// 1000.1239 that gives 1000 and 123; for -0.5, floor gives -1 and 500.
std::string LocalDateTime(Date timestamp) {
  double seconds = std::floor(timestamp.secondsSince1970);
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  int milliseconds = static_cast<int>((timestamp.secondsSince1970 - seconds) * 1000);
  char text[128];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
                static_cast<long>(tm.tm_year) + 1900, static_cast<long>(tm.tm_mon) + 1,
                static_cast<long>(tm.tm_mday), static_cast<long>(tm.tm_hour),
                static_cast<long>(tm.tm_min), static_cast<long>(tm.tm_sec), milliseconds);
  std::string result = text;
  // Keeps at most 23 characters, the width of this format when the year has four digits.
  if (result.size() > 23) result.resize(23);
  return result;
}

// Writes every piece, resuming after partial writes and interruptions.
void WriteAll(int fd, std::vector<iovec> pieces) {
  // Advances past fully written pieces and trims the first partly written one. With pieces of 5,
  // 10 and 3 bytes and 8 written, the first is skipped and the second starts 3 bytes in with 7
  // left. Any error other than EINTR abandons the rest silently.
  std::size_t first = 0;
  while (first < pieces.size()) {
    ssize_t written = ::writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto left = static_cast<std::size_t>(written);
    while (first < pieces.size() && left >= pieces[first].iov_len) {
      left -= pieces[first].iov_len;
      ++first;
    }
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

}  // namespace

// The process name and the decimal pid are read once, since every unformatted line repeats them.
DDTTYLogger::DDTTYLogger(DDTTYTerminal terminal)
    : DDAbstractLogger("cocoa.lumberjack.ttyLogger"),
      terminal_(std::move(terminal)),
      appName_(program_invocation_short_name),
      processID_(std::to_string(::getpid())) {}

// new is used because the constructor is private and std::make_shared cannot reach it. TERM and
// XcodeColors are read only when the instance is created.
std::shared_ptr<DDTTYLogger> DDTTYLogger::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  std::shared_ptr<DDTTYLogger>& logger = sharedLogger();
  if (!logger) {
    logger.reset(new DDTTYLogger(
        DDTTYTerminal::fromEnvironment(std::getenv("TERM"), std::getenv("XcodeColors"))));
  }
  return logger;
}

// Callers that already hold the old instance keep it; the next sharedInstance call builds a fresh
// one.
void DDTTYLogger::resetSharedInstanceForTesting() {
  std::lock_guard lock(sharedMutex());
  sharedLogger().reset();
}

DDTTYTerminal DDTTYLogger::terminal() { return sharedInstance()->terminal_; }

void DDTTYLogger::getRedGreenBlueFromColor(double* red, double* green, double* blue,
                                           const UIColor& color) {
  if (red) *red = color.red;
  if (green) *green = color.green;
  if (blue) *blue = color.blue;
}

// Goes through the shared instance, creating it if needed; on a terminal with no colour table this
// gives 0.
std::size_t DDTTYLogger::codeIndexForColor(const UIColor& color) {
  double red = 0, green = 0, blue = 0;
  getRedGreenBlueFromColor(&red, &green, &blue, color);
  return sharedInstance()->terminal_.codeIndexForColor(red, green, blue);
}

void DDTTYLogger::onLoggerQueue(std::function<void(DDTTYLogger&)> block) {
  if (isOnInternalLoggerQueue()) {
    block(*this);
    return;
  }
  // A weak pointer keeps the queued block from extending the logger's life; if the logger is gone
  // when the block runs, the block is dropped. shared_from_this requires the logger to be owned by
  // a shared_ptr, as sharedInstance ensures.
  std::weak_ptr<DDTTYLogger> self = std::static_pointer_cast<DDTTYLogger>(shared_from_this());
  runInQueueOrder(
      [self, block = std::move(block)] {
        if (auto logger = self.lock()) block(*logger);
      },
      false);
}

bool DDTTYLogger::colorsEnabled() {
  bool result = false;
  // result is captured by reference, so this call relies on the true argument to wait for the
  // block.
  runInQueueOrder([&] { result = colorsEnabled_; }, true);
  return result;
}

void DDTTYLogger::setColorsEnabled(bool newColorsEnabled) {
  std::weak_ptr<DDTTYLogger> self = std::static_pointer_cast<DDTTYLogger>(shared_from_this());
  runInQueueOrder(
      [self, newColorsEnabled] {
        auto logger = self.lock();
        if (!logger) return;
        logger->colorsEnabled_ = newColorsEnabled;
        // The defaults are added on any call that finds the flag list empty, whether colours are
        // being switched on or off. They are built with this logger's terminal so their codes
        // match it.
        if (logger->colorProfilesArray_.empty()) {
          logger->colorProfilesArray_.emplace_back(
              UIColor::colorWithRedGreenBlueAlpha(214 / 255.0, 57 / 255.0, 30 / 255.0, 1.0),
              std::nullopt, LOG_FLAG_ERROR, 0, logger->terminal_);
          logger->colorProfilesArray_.emplace_back(
              UIColor::colorWithRedGreenBlueAlpha(204 / 255.0, 121 / 255.0, 32 / 255.0, 1.0),
              std::nullopt, LOG_FLAG_WARN, 0, logger->terminal_);
        }
      },
      false);
}

void DDTTYLogger::setProfileForFlag(DDTTYLoggerColorProfile profile) {
  // Order matters: profileForMessage takes the first matching flag profile, so a replacement keeps
  // its position and a new profile matches only after the existing ones.
  for (DDTTYLoggerColorProfile& existing : colorProfilesArray_) {
    if (existing.mask == profile.mask && existing.context == profile.context) {
      existing = std::move(profile);
      return;
    }
  }
  colorProfilesArray_.push_back(std::move(profile));
}

void DDTTYLogger::setForegroundColorBackgroundColorForFlag(
    const std::optional<UIColor>& foregroundColor, const std::optional<UIColor>& backgroundColor,
    int mask) {
  setForegroundColorBackgroundColorForFlagContext(foregroundColor, backgroundColor, mask, 0);
}

void DDTTYLogger::setForegroundColorBackgroundColorForFlagContext(
    const std::optional<UIColor>& foregroundColor, const std::optional<UIColor>& backgroundColor,
    int mask, int context) {
  // The escape codes are computed here on the caller's thread; only the list update goes to the
  // logger's queue.
  DDTTYLoggerColorProfile profile(foregroundColor, backgroundColor, mask, context, terminal_);
  onLoggerQueue([profile](DDTTYLogger& logger) { logger.setProfileForFlag(profile); });
}

void DDTTYLogger::setForegroundColorBackgroundColorForTag(
    const std::optional<UIColor>& foregroundColor, const std::optional<UIColor>& backgroundColor,
    const Value& tag) {
  // Mask and context are 0 because a tag profile is found by tag only.
  DDTTYLoggerColorProfile profile(foregroundColor, backgroundColor, 0, 0, terminal_);
  onLoggerQueue([profile, tag](DDTTYLogger& logger) {
    for (auto& entry : logger.colorProfilesDict_) {
      if (entry.first == tag) {
        entry.second = profile;
        return;
      }
    }
    logger.colorProfilesDict_.emplace_back(tag, profile);
  });
}

void DDTTYLogger::clearColorsForFlag(int mask) { clearColorsForFlagContext(mask, 0); }

void DDTTYLogger::clearColorsForFlagContext(int mask, int context) {
  onLoggerQueue([mask, context](DDTTYLogger& logger) {
    auto& profiles = logger.colorProfilesArray_;
    // Only the profile with exactly this mask and context goes; one whose mask merely overlaps
    // stays. Returning right after erase avoids using the erased iterator.
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
      if (it->mask == mask && it->context == context) {
        profiles.erase(it);
        return;
      }
    }
  });
}

void DDTTYLogger::clearColorsForTag(const Value& tag) {
  onLoggerQueue([tag](DDTTYLogger& logger) {
    auto& profiles = logger.colorProfilesDict_;
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
      if (it->first == tag) {
        profiles.erase(it);
        return;
      }
    }
  });
}

void DDTTYLogger::clearColorsForAllFlags() {
  onLoggerQueue([](DDTTYLogger& logger) { logger.colorProfilesArray_.clear(); });
}

void DDTTYLogger::clearColorsForAllTags() {
  onLoggerQueue([](DDTTYLogger& logger) { logger.colorProfilesDict_.clear(); });
}

void DDTTYLogger::clearAllColors() {
  onLoggerQueue([](DDTTYLogger& logger) {
    logger.colorProfilesArray_.clear();
    logger.colorProfilesDict_.clear();
  });
}

// Tags are checked first, and only for a non-null tag. Flags match on any shared bit plus an exact
// context: a profile masked ERROR|WARN in context 0 matches a WARN message in context 0, not one
// in context 80.
const DDTTYLoggerColorProfile* DDTTYLogger::profileForMessage(
    const DDLogMessage& logMessage) const {
  if (!logMessage.tag.isNull()) {
    for (const auto& entry : colorProfilesDict_) {
      if (entry.first == logMessage.tag) return &entry.second;
    }
  }
  for (const DDTTYLoggerColorProfile& profile : colorProfilesArray_) {
    if ((profile.mask & logMessage.logFlag) && profile.context == logMessage.logContext) {
      return &profile;
    }
  }
  return nullptr;
}

void DDTTYLogger::logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) {
  std::optional<std::string> line;
  bool formatted = false;
  if (formatter_) {
    line = formatter_->formatLogMessage(*logMessage);
    // A line is treated as formatted only when it differs from logMsg, so a filter that passes the
    // text unchanged still gets the prefix. A nullopt leaves the line empty and drops the message
    // below.
    formatted = line && *line != logMessage->logMsg;
  } else {
    line = logMessage->logMsg;
  }
  if (!line) return;

  const DDTTYLoggerColorProfile* profile =
      colorsEnabled_ ? profileForMessage(*logMessage) : nullptr;
  std::string prefix;
  if (!formatted) {
    std::string threadID = logMessage->threadID();
    // Keeps at most eight hex digits of the thread id.
    if (threadID.size() > 8) threadID.resize(8);
    prefix = LocalDateTime(logMessage->timestamp) + " " + appName_ + "[" + processID_ + ":" +
             threadID + "] ";
  }
  static const char kNewline[] = "\n";
  // An empty line also gets a newline, so every message ends one line.
  bool needsNewline = line->empty() || line->back() != '\n';

  // The pieces point into prefix, *line, the profile's codes and the static kNewline. All of these
  // outlive WriteAll, and the profile cannot change meanwhile because logMessage runs on the
  // logger's queue.
  std::vector<iovec> pieces;
  auto add = [&pieces](const std::string& text) {
    if (!text.empty()) pieces.push_back({const_cast<char*>(text.data()), text.size()});
  };
  if (profile) {
    add(profile->fgCode);
    add(profile->bgCode);
  }
  add(prefix);
  add(*line);
  if (needsNewline) pieces.push_back({const_cast<char*>(kNewline), 1});
  // The reset follows the newline, so the colour ends after the whole line.
  if (profile) add(profile->resetCode);
  WriteAll(STDERR_FILENO, std::move(pieces));
}

}  // namespace lumra
