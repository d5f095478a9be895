#pragma once

#include <limits>
#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// Calendar units (NSCalendarUnit), as masks: which components to read, and the repeat interval
// of a local notification.
enum NSCalendarUnit : unsigned {
  NSEraCalendarUnit = 1u << 1,
  NSYearCalendarUnit = 1u << 2,
  NSMonthCalendarUnit = 1u << 3,
  NSDayCalendarUnit = 1u << 4,
  NSHourCalendarUnit = 1u << 5,
  NSMinuteCalendarUnit = 1u << 6,
  NSSecondCalendarUnit = 1u << 7,
  NSWeekCalendarUnit = 1u << 8,
  NSWeekdayCalendarUnit = 1u << 9,
  NSWeekdayOrdinalCalendarUnit = 1u << 10,
};

// A component that is not given.
inline constexpr long NSUndefinedDateComponent = std::numeric_limits<long>::max();

// The parts of a calendar date (NSDateComponents). Months run from 1; weekdays from 1 (Sunday)
// to 7 (Saturday); the weekday ordinal counts that weekday within the month (2 = the second).
struct NSDateComponents {
  long era = NSUndefinedDateComponent;
  long year = NSUndefinedDateComponent;
  long month = NSUndefinedDateComponent;
  long day = NSUndefinedDateComponent;
  long hour = NSUndefinedDateComponent;
  long minute = NSUndefinedDateComponent;
  long second = NSUndefinedDateComponent;
  long weekday = NSUndefinedDateComponent;
  long weekdayOrdinal = NSUndefinedDateComponent;
};

// The Gregorian calendar in one time zone (NSCalendar), on ICU. A value; safe to copy and to use
// from any thread.
class NSCalendar {
 public:
  // The Gregorian calendar in the default time zone (NSTimeZone) as it is now.
  static NSCalendar currentCalendar();
  // The Gregorian calendar in the zone `timeZone` (an identifier NSTimeZone knows; an unknown
  // name gives UTC).
  explicit NSCalendar(std::string timeZone);

  const std::string& timeZone() const { return timeZone_; }

  // The components of `date` named in `unitFlags` (NSCalendarUnit masks); the others stay
  // undefined.
  NSDateComponents components(unsigned unitFlags, Date date) const;
  // The date the given components name. As on the platform, they are set in the order era, year,
  // month, day, weekday, weekday ordinal, hour, minute, second and resolved leniently: a value
  // past its range carries into the next larger unit (day 33 of December is 2 January), a
  // weekday beside a day is ignored, and a weekday with a weekday ordinal, set after the day,
  // decides the day in its place. Components not given take their values from 1970-01-01
  // 00:00:00. nullopt only when ICU cannot compute a date.
  std::optional<Date> dateFromComponents(const NSDateComponents& components) const;

 private:
  std::string timeZone_;
};

}  // namespace lumra
