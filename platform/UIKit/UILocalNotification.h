#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// The sound name that asks for the system's default notification sound.
inline constexpr const char* UILocalNotificationDefaultSoundName =
    "UILocalNotificationDefaultSoundName";

// A notification the app asks the system to show at a date (UILocalNotification). A value:
// the application keeps copies.
class UILocalNotification {
 public:
  std::optional<Date> fireDate;
  std::string timeZone;
  // 0 for no repetition, else the calendar unit (as the platform's NSCalendarUnit).
  unsigned repeatInterval = 0;
  std::string alertBody;
  std::string alertAction;
  bool hasAction = true;
  long applicationIconBadgeNumber = 0;
  std::string soundName;
  Value::Dictionary userInfo;

  bool operator==(const UILocalNotification& other) const;
};

}  // namespace lumra
