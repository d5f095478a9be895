#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/NSCalendar.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSTimeZone.h"

namespace lumra {
namespace {

// 2026-12-31 16:30:00 UTC: still the 31st in New York, already 1 January in Shanghai.
constexpr Date kNewYearsEve{1798734600};

std::string utcText(std::optional<Date> date) {
  if (!date) return "<none>";
  NSDateFormatter formatter;
  formatter.setLocale("en_US_POSIX");
  formatter.setTimeZone("UTC");
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
  return formatter.stringFromDate(*date);
}

NSDateComponents dateParts(long year, long month, long day) {
  NSDateComponents parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = 12;
  parts.minute = 0;
  parts.second = 0;
  return parts;
}

TEST(NSCalendarTest, ComponentsOfADateFollowTheZone) {
  const unsigned units = NSYearCalendarUnit | NSMonthCalendarUnit | NSDayCalendarUnit |
                         NSHourCalendarUnit | NSWeekdayCalendarUnit | NSWeekdayOrdinalCalendarUnit;
  NSDateComponents shanghai = NSCalendar("Asia/Shanghai").components(units, kNewYearsEve);
  EXPECT_EQ(shanghai.year, 2027);
  EXPECT_EQ(shanghai.month, 1);
  EXPECT_EQ(shanghai.day, 1);
  EXPECT_EQ(shanghai.hour, 0);
  EXPECT_EQ(shanghai.weekday, 6);  // a Friday
  EXPECT_EQ(shanghai.weekdayOrdinal, 1);
  NSDateComponents newYork = NSCalendar("America/New_York").components(units, kNewYearsEve);
  EXPECT_EQ(newYork.year, 2026);
  EXPECT_EQ(newYork.day, 31);
  EXPECT_EQ(newYork.hour, 11);
  EXPECT_EQ(newYork.weekday, 5);
  EXPECT_EQ(newYork.weekdayOrdinal, 5);  // the fifth Thursday of December
  // Units not asked for stay undefined.
  NSDateComponents dayOnly = NSCalendar("UTC").components(NSDayCalendarUnit, kNewYearsEve);
  EXPECT_EQ(dayOnly.day, 31);
  EXPECT_EQ(dayOnly.year, NSUndefinedDateComponent);
  EXPECT_EQ(dayOnly.weekday, NSUndefinedDateComponent);
}

TEST(NSCalendarTest, DatesFromComponentsCarryOverAndResolveWeekdaysAsThePlatform) {
  NSCalendar utc("UTC");
  // Values past their range carry into the next unit.
  EXPECT_EQ(utcText(utc.dateFromComponents(dateParts(2026, 12, 33))), "2027-01-02 12:00:00");
  EXPECT_EQ(utcText(utc.dateFromComponents(dateParts(2027, 2, 30))), "2027-03-02 12:00:00");
  EXPECT_EQ(utcText(utc.dateFromComponents(dateParts(2028, 2, 30))), "2028-03-01 12:00:00");
  EXPECT_EQ(utcText(utc.dateFromComponents(dateParts(2026, 13, 1))), "2027-01-01 12:00:00");
  NSDateComponents late = dateParts(2026, 12, 31);
  late.hour = 25;
  EXPECT_EQ(utcText(utc.dateFromComponents(late)), "2027-01-01 01:00:00");

  // A weekday beside a day leaves the day alone...
  NSDateComponents withWeekday = dateParts(2026, 12, 16);
  withWeekday.weekday = 1;
  EXPECT_EQ(utcText(utc.dateFromComponents(withWeekday)), "2026-12-16 12:00:00");
  // ...but with a weekday ordinal it names the n-th such weekday of the month instead, past
  // the month's end when there are fewer.
  withWeekday.weekdayOrdinal = 2;
  EXPECT_EQ(utcText(utc.dateFromComponents(withWeekday)), "2026-12-13 12:00:00");
  withWeekday.weekdayOrdinal = 6;
  EXPECT_EQ(utcText(utc.dateFromComponents(withWeekday)), "2027-01-10 12:00:00");

  // Wall-clock components are read in the calendar's zone; an unknown zone is UTC.
  EXPECT_EQ(utcText(NSCalendar("Asia/Shanghai").dateFromComponents(dateParts(2027, 1, 1))),
            "2027-01-01 04:00:00");
  EXPECT_EQ(utcText(NSCalendar("Nowhere/Atlantis").dateFromComponents(dateParts(2027, 1, 1))),
            "2027-01-01 12:00:00");
}

TEST(NSCalendarTest, TheDefaultZoneIsTheSystemsUntilOneIsSet) {
  const std::string system = NSTimeZone::defaultTimeZoneName();
  EXPECT_TRUE(NSTimeZone::isKnownTimeZone(system)) << system;
  EXPECT_FALSE(NSTimeZone::setDefaultTimeZone("Nowhere/Atlantis"));
  EXPECT_EQ(NSTimeZone::defaultTimeZoneName(), system);
  ASSERT_TRUE(NSTimeZone::setDefaultTimeZone("Asia/Shanghai"));
  EXPECT_EQ(NSCalendar::currentCalendar().timeZone(), "Asia/Shanghai");
  NSTimeZone::resetDefaultTimeZone();
  EXPECT_EQ(NSTimeZone::defaultTimeZoneName(), system);
}

}  // namespace
}  // namespace lumra
