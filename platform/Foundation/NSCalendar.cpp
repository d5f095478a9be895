/*
 * Converts between dates and calendar components by building a fresh lenient ICU Gregorian
 * calendar for each call from the stored zone name. An NSCalendar therefore holds only that name,
 * and no ICU state is shared between calls or threads. components reads the requested fields from
 * a calendar set to the date. dateFromComponents sets the given fields in order on a cleared
 * calendar and reads back the time. ICU counts months from 0, so both methods shift by one against
 * months counted from 1.
 */
#include "platform/Foundation/NSCalendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "platform/Foundation/NSTimeZone.h"

namespace lumra {

namespace {

// A lenient Gregorian calendar in `zoneName`, or nullptr when ICU cannot make one.
std::unique_ptr<icu::GregorianCalendar> calendarInZone(const std::string& zoneName) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(zoneName.data(), static_cast<int32_t>(zoneName.size())))));
  // ICU returns its unknown zone rather than null for an identifier it does not recognise; both
  // cases fall back to UTC.
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    zone.reset(icu::TimeZone::createTimeZone("UTC"));
  }
  UErrorCode status = U_ZERO_ERROR;
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setLenient(true);
  return calendar;
}

// ICU's dates are milliseconds since 1970.
constexpr double kCalendarMillisPerSecond = 1000.0;

}  // namespace

// The default zone's name is read now, so a later change of the default does not reach the
// returned calendar.
NSCalendar NSCalendar::currentCalendar() { return NSCalendar(NSTimeZone::defaultTimeZoneName()); }

NSCalendar::NSCalendar(std::string timeZone) : timeZone_(std::move(timeZone)) {}

NSDateComponents NSCalendar::components(unsigned unitFlags, Date date) const {
  NSDateComponents parts;
  std::unique_ptr<icu::GregorianCalendar> calendar = calendarInZone(timeZone_);
  if (!calendar) return parts;
  UErrorCode status = U_ZERO_ERROR;
  // Fractional milliseconds are floored, so a time just short of a whole second reads as the
  // earlier second.
  calendar->setTime(std::floor(date.secondsSince1970 * kCalendarMillisPerSecond), status);
  auto read = [&](unsigned unit, UCalendarDateFields field, long& out, long offset = 0) {
    if (!(unitFlags & unit)) return;
    int32_t value = calendar->get(field, status);
    // A failure leaves status set, so every later requested field is skipped and stays undefined.
    if (U_SUCCESS(status)) out = value + offset;
  };
  read(NSEraCalendarUnit, UCAL_ERA, parts.era);
  read(NSYearCalendarUnit, UCAL_YEAR, parts.year);
  read(NSMonthCalendarUnit, UCAL_MONTH, parts.month, 1);
  read(NSDayCalendarUnit, UCAL_DAY_OF_MONTH, parts.day);
  read(NSHourCalendarUnit, UCAL_HOUR_OF_DAY, parts.hour);
  read(NSMinuteCalendarUnit, UCAL_MINUTE, parts.minute);
  read(NSSecondCalendarUnit, UCAL_SECOND, parts.second);
  read(NSWeekdayCalendarUnit, UCAL_DAY_OF_WEEK, parts.weekday);
  read(NSWeekdayOrdinalCalendarUnit, UCAL_DAY_OF_WEEK_IN_MONTH, parts.weekdayOrdinal);
  return parts;
}

std::optional<Date> NSCalendar::dateFromComponents(const NSDateComponents& parts) const {
  std::unique_ptr<icu::GregorianCalendar> calendar = calendarInZone(timeZone_);
  if (!calendar) return std::nullopt;
  // clear() unsets every field, so the fields that are not given fall back to ICU's epoch
  // defaults.
  calendar->clear();
  // ICU resolves conflicting fields by which was set last, so the order is the platform's.
  auto set = [&](long value, UCalendarDateFields field, long offset = 0) {
    if (value == NSUndefinedDateComponent) return;
    calendar->set(field, static_cast<int32_t>(value + offset));
  };
  set(parts.era, UCAL_ERA);
  set(parts.year, UCAL_YEAR);
  set(parts.month, UCAL_MONTH, -1);
  set(parts.day, UCAL_DAY_OF_MONTH);
  set(parts.weekday, UCAL_DAY_OF_WEEK);
  set(parts.weekdayOrdinal, UCAL_DAY_OF_WEEK_IN_MONTH);
  set(parts.hour, UCAL_HOUR_OF_DAY);
  set(parts.minute, UCAL_MINUTE);
  set(parts.second, UCAL_SECOND);
  UErrorCode status = U_ZERO_ERROR;
  UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Date{millis / kCalendarMillisPerSecond};
}

}  // namespace lumra
