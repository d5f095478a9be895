#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/DDAbstractLogger.h"
#include "logging/DDTTYLoggerColorProfile.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIColor.h"

namespace lumra {

// Writes each message to standard error with one gathered write, optionally in colour. A line
// the formatter left as the message's own text (no formatter, or a filter) gets the local date
// and time, the process name, its id and the thread id in front:
//   "2026-12-08 15:43:09:123 lumra[4242:1a2b] text"
// Colours come from the profile of the message's tag, else from the first profile whose flag
// mask shares a bit with the message's flag and whose context is the message's.
//
// The terminal is read from the environment once (see DDTTYTerminal). One shared instance per
// process. Profiles live on the logger's queue: settings run at once when called there, and
// otherwise pass through the logging queue to the logger's queue asynchronously.
class DDTTYLogger : public DDAbstractLogger {
 public:
  static std::shared_ptr<DDTTYLogger> sharedInstance();
  // Test hook: reads the environment again and makes a new shared instance.
  static void resetSharedInstanceForTesting();

  // The terminal the shared instance writes to.
  static DDTTYTerminal terminal();
  // The components (0...1) of a colour.
  static void getRedGreenBlueFromColor(double* red, double* green, double* blue,
                                       const UIColor& color);
  // The index of the terminal's colour nearest to `color`.
  static std::size_t codeIndexForColor(const UIColor& color);

  // Off at first. Switching on with no flag profiles sets the defaults: errors in red (214, 57,
  // 30) and warnings in orange (204, 121, 32), context 0, no background.
  bool colorsEnabled();
  void setColorsEnabled(bool newColorsEnabled);

  // Colours for a flag mask (in context 0, or in the given one): replaces the profile with the
  // same mask and context, or is added after the others.
  void setForegroundColorBackgroundColorForFlag(const std::optional<UIColor>& foregroundColor,
                                                const std::optional<UIColor>& backgroundColor,
                                                int mask);
  void setForegroundColorBackgroundColorForFlagContext(
      const std::optional<UIColor>& foregroundColor, const std::optional<UIColor>& backgroundColor,
      int mask, int context);
  // Colours for messages carrying `tag`; these win over flag profiles.
  void setForegroundColorBackgroundColorForTag(const std::optional<UIColor>& foregroundColor,
                                               const std::optional<UIColor>& backgroundColor,
                                               const Value& tag);
  void clearColorsForFlag(int mask);
  void clearColorsForFlagContext(int mask, int context);
  void clearColorsForTag(const Value& tag);
  void clearColorsForAllFlags();
  void clearColorsForAllTags();
  void clearAllColors();

  void logMessage(const std::shared_ptr<const DDLogMessage>& logMessage) override;

 private:
  explicit DDTTYLogger(DDTTYTerminal terminal);

  // Runs `block` on the logger's queue: at once when already there, else asynchronously in
  // queue order.
  void onLoggerQueue(std::function<void(DDTTYLogger&)> block);
  void setProfileForFlag(DDTTYLoggerColorProfile profile);
  const DDTTYLoggerColorProfile* profileForMessage(const DDLogMessage& logMessage) const;

  const DDTTYTerminal terminal_;
  const std::string appName_;
  const std::string processID_;
  // Read and written on the logger's queue only.
  bool colorsEnabled_ = false;
  std::vector<DDTTYLoggerColorProfile> colorProfilesArray_;
  std::vector<std::pair<Value, DDTTYLoggerColorProfile>> colorProfilesDict_;
};

}  // namespace lumra
