#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// Formats and parses dates with Unicode date patterns (NSDateFormatter), on ICU, so patterns
// mean what they meant on the original platform: "dd/MMM/yyyy:HH:mm:ss ZZZ" in en_US gives
// "12/Dec/2026:17:55:53 +0000"; "YYYY" is the week-based year of the locale's week rules.
//
// A new formatter has an empty pattern, the process's default locale (ICU reads it from
// LC_ALL / LC_MESSAGES / LANG) and the process's local time zone. Parsing is strict (not
// lenient, as the platform's default) and must consume the whole text.
//
// One formatter may be shared between threads: every call holds the formatter's own lock.
class NSDateFormatter {
 public:
  // Longer text is not a date; it is refused before ICU sees it.
  static constexpr std::size_t kMaxParseLength = 1024;

  NSDateFormatter();
  ~NSDateFormatter();
  NSDateFormatter(const NSDateFormatter&) = delete;
  NSDateFormatter& operator=(const NSDateFormatter&) = delete;

  std::string dateFormat() const;
  void setDateFormat(std::string_view pattern);

  // The locale identifier, such as "en_US" or "en_US_POSIX".
  std::string locale() const;
  void setLocale(std::string_view identifier);

  // The time-zone identifier: an Olson name ("Asia/Shanghai"), "UTC"/"GMT", or a fixed offset
  // ("GMT+08:00"). setTimeZone answers false and keeps the current zone for a name that names
  // no zone.
  std::string timeZone() const;
  bool setTimeZone(std::string_view identifier);

  // The date in the pattern; "" while the pattern is empty.
  std::string stringFromDate(Date date) const;
  // The date the whole text spells in the pattern; nullopt when it does not fit, when the text
  // is not valid UTF-8 or over kMaxParseLength bytes, or while the pattern is empty. Fields the
  // pattern lacks take their values from 1970-01-01 00:00:00 in the formatter's zone.
  std::optional<Date> dateFromString(std::string_view text) const;

 private:
  // The ICU objects; guarded by mutex_, since an ICU formatter is not safe to share unlocked.
  struct Impl;

  mutable std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
