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
  static std::optional<std::string> name;
  return name;
}

}  // namespace

std::string NSTimeZone::defaultTimeZoneName() {
  {
    std::lock_guard lock(timeZoneDefaultMutex());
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
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
  return zone && *zone != icu::TimeZone::getUnknown();
}

}  // namespace lumra
