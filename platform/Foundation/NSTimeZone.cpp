/*
 * Keeps the process's default time-zone name as an override guarded by one mutex, falling back to
 * the zone ICU detects for the system. It answers questions about any named zone through ICU,
 * building a throwaway icu::TimeZone for each call.
 */
#include "platform/Foundation/NSTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <optional>

namespace lumra {

namespace {

std::mutex& timeZoneDefaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// The zone set as default; empty for the system's.
std::optional<std::string>& timeZoneDefaultOverride() {
  // Set only with a name that isKnownTimeZone accepted, so the override always names a zone ICU
  // knows.
  static std::optional<std::string> name;
  return name;
}

// ICU returns its unknown zone rather than null for an identifier it does not recognize, so
// callers also compare against getUnknown().
std::unique_ptr<icu::TimeZone> timeZoneNamed(std::string_view identifier) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
}

}  // namespace

std::string NSTimeZone::defaultTimeZoneName() {
  {
    std::lock_guard lock(timeZoneDefaultMutex());
    // The lock is released before the ICU lookup, so the system-zone path runs outside it.
    if (timeZoneDefaultOverride()) return *timeZoneDefaultOverride();
  }
  // The zone ICU found for the system (TZ, /etc/localtime), as the date formatters have it.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (!zone || *zone == icu::TimeZone::getUnknown()) return "UTC";
  icu::UnicodeString id;
  zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  return name;
}

bool NSTimeZone::setDefaultTimeZone(std::string_view identifier) {
  if (!isKnownTimeZone(identifier)) return false;
  std::lock_guard lock(timeZoneDefaultMutex());
  timeZoneDefaultOverride() = std::string(identifier);
  return true;
}

void NSTimeZone::resetDefaultTimeZone() {
  std::lock_guard lock(timeZoneDefaultMutex());
  timeZoneDefaultOverride().reset();
}

bool NSTimeZone::isKnownTimeZone(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> zone = timeZoneNamed(identifier);
  return zone && *zone != icu::TimeZone::getUnknown();
}

long NSTimeZone::secondsFromGMT(std::string_view identifier, Date date) {
  std::unique_ptr<icu::TimeZone> zone = timeZoneNamed(identifier);
  if (!zone || *zone == icu::TimeZone::getUnknown()) return 0;
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // With local set to false, the instant is read as UTC milliseconds. raw and dst are in
  // milliseconds, so Asia/Shanghai gives 28800000 + 0, returned as 28800.
  zone->getOffset(date.secondsSince1970 * 1000.0, false, raw, dst, status);
  return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

}  // namespace lumra
