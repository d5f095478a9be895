/*
 * Compares two notifications field by field, so the application can tell its stored copies apart.
 */
#include "platform/UIKit/UILocalNotification.h"

namespace lumra {

bool UILocalNotification::operator==(const UILocalNotification& other) const {
  // Dates compare only by secondsSince1970. Two missing dates are equal; a missing date never
  // equals a present one.
  auto sameDate = [](const std::optional<Date>& a, const std::optional<Date>& b) {
    return a.has_value() == b.has_value() && (!a || a->secondsSince1970 == b->secondsSince1970);
  };
  return sameDate(fireDate, other.fireDate) && timeZone == other.timeZone &&
         repeatInterval == other.repeatInterval && alertBody == other.alertBody &&
         alertAction == other.alertAction && hasAction == other.hasAction &&
         applicationIconBadgeNumber == other.applicationIconBadgeNumber &&
         soundName == other.soundName && userInfo == other.userInfo;
}

}  // namespace lumra
