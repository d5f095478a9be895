#include "platform/Foundation/NSDateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Foundation/CivilDate.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

// A pattern of numeric fields and plain literal text ("yyyyMMdd", "y-MM-dd HH:mm:ss:SSS"), with
// the digits of the locale it is written in. Named outside the unnamed namespace, since the
// formatter's state holds one.
struct NumericDatePattern {
  struct Part {
    char field = 0;    // 'y', 'M', 'd', 'H', 'm', 's' or 'S'; 0 for literal text
    int count = 0;     // the field letter's repeat count
    std::string text;  // the literal text
  };
  std::vector<Part> parts;
  std::array<std::string, 10> digits;  // in UTF-8
};

namespace {

std::string toUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// The pattern as numeric fields; nullopt for any other letter, for a month or fraction written
// otherwise than ICU writes as digits, and for quoted text.
std::optional<NumericDatePattern> numericDatePattern(const std::string& pattern) {
  NumericDatePattern parsed;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '\'') return std::nullopt;
    if (!letter) {
      if (parsed.parts.empty() || parsed.parts.back().field != 0) parsed.parts.emplace_back();
      parsed.parts.back().text += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < pattern.size() && pattern[end] == c) ++end;
    const int count = static_cast<int>(end - i);
    switch (c) {
      case 'y':
      case 'd':
      case 'H':
      case 'm':
      case 's':
      case 'S':
        break;
      case 'M':
        if (count > 2) return std::nullopt;  // month names
        break;
      default:
        return std::nullopt;
    }
    if (count > 10) return std::nullopt;
    parsed.parts.push_back({c, count, {}});
    i = end;
  }
  return parsed;
}

// The ten digits of the locale's number system, in UTF-8; nullopt unless the locale keeps the
// Gregorian calendar and writes numbers with ten plain digits, the only case numericDatePattern's
// fields are formatted for here.
std::optional<std::array<std::string, 10>> gregorianDigits(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // A keyword (calendar, numbers, ...) may change either; such locales keep ICU's own way.
  if (std::unique_ptr<icu::StringEnumeration> keywords{locale.createKeywords(status)};
      U_FAILURE(status) || keywords) {
    return std::nullopt;
  }
  std::unique_ptr<icu::StringEnumeration> calendars{
      icu::Calendar::getKeywordValuesForLocale("calendar", locale, true, status)};
  const char* calendar =
      calendars && U_SUCCESS(status) ? calendars->next(nullptr, status) : nullptr;
  if (U_FAILURE(status) || !calendar || std::string_view(calendar) != "gregorian") {
    return std::nullopt;
  }
  std::unique_ptr<icu::NumberingSystem> numbers{
      icu::NumberingSystem::createInstance(locale, status)};
  if (U_FAILURE(status) || !numbers || numbers->isAlgorithmic() || numbers->getRadix() != 10) {
    return std::nullopt;
  }
  const icu::UnicodeString description = numbers->getDescription();
  if (description.countChar32() != 10) return std::nullopt;
  std::array<std::string, 10> digits;
  for (int32_t i = 0, d = 0; d < 10; i = description.moveIndex32(i, 1), ++d) {
    digits[d] = toUTF8(icu::UnicodeString(description.char32At(i)));
  }
  return digits;
}

}  // namespace

struct NSDateFormatter::Impl {
  icu::UnicodeString pattern;
  icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::TimeZone> timeZone{icu::TimeZone::createDefault()};
  // Rebuilt on first use after a setting changed.
  std::unique_ptr<icu::SimpleDateFormat> formatter;
  // A numeric pattern in a Gregorian locale with plain digits is written without a
  // SimpleDateFormat: building one loads the locale's names, symbols and number formats,
  // megabytes that "yyyyMMdd" never reads. Worked out on first use after the pattern or the
  // locale changed; the zone does not enter it.
  bool numericChecked = false;
  std::optional<NumericDatePattern> numeric;

  void patternOrLocaleChanged() {
    formatter.reset();
    numericChecked = false;
    numeric.reset();
  }

  // The numeric pattern, nullopt when ICU must format.
  const std::optional<NumericDatePattern>& numericFormat() {
    if (!numericChecked) {
      numericChecked = true;
      numeric = numericDatePattern(toUTF8(pattern));
      if (numeric) {
        std::optional<std::array<std::string, 10>> digits = gregorianDigits(locale);
        if (digits) {
          numeric->digits = std::move(*digits);
        } else {
          numeric.reset();
        }
      }
    }
    return numeric;
  }

  // The date in the numeric pattern; false outside the years 1600-9999, where the proleptic
  // Gregorian calendar may not write what ICU's does (which is Julian before 1582).
  bool formatNumeric(const NumericDatePattern& p, double millis, std::string* out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0;
    int32_t dst = 0;
    timeZone->getOffset(millis, false, raw, dst, status);
    if (U_FAILURE(status)) return false;
    constexpr double kMillisPerDay = 86400000.0;
    constexpr double kFirst = static_cast<double>(DaysFromCivil(1600, 1, 1)) * kMillisPerDay;
    constexpr double kEnd = static_cast<double>(DaysFromCivil(10000, 1, 1)) * kMillisPerDay;
    const double local = std::floor(millis) + raw + dst;
    if (!(local >= kFirst && local < kEnd)) return false;
    const double days = std::floor(local / kMillisPerDay);
    // Named fields, not structured bindings: the lambda below reads them, and clang 14 cannot
    // capture a structured binding.
    const CivilDate civil = CivilFromDays(static_cast<std::int64_t>(days));
    const std::int64_t year = civil.year;
    const std::int64_t month = civil.month;
    const std::int64_t day = civil.day;
    const auto inDay = static_cast<std::int64_t>(local - days * kMillisPerDay);
    const std::int64_t millisecond = inDay % 1000;
    const std::int64_t second = inDay / 1000 % 60;
    const std::int64_t minute = inDay / 60000 % 60;
    const std::int64_t hour = inDay / 3600000;
    // A field's value and the fewest digits it is written with: the repeat count, except that
    // "yy" is the year's last two digits and fractions run from the left ("S" tenths, "SS"
    // hundredths, "SSS" and longer milliseconds then zeros).
    auto field = [&](const NumericDatePattern::Part& part) -> std::pair<std::int64_t, int> {
      switch (part.field) {
        case 'y':
          return {part.count == 2 ? year % 100 : year, part.count};
        case 'M':
          return {month, part.count};
        case 'd':
          return {day, part.count};
        case 'H':
          return {hour, part.count};
        case 'm':
          return {minute, part.count};
        case 's':
          return {second, part.count};
        default: {  // 'S'
          const int shown = std::min(part.count, 3);
          return {millisecond / (shown == 1 ? 100 : shown == 2 ? 10 : 1), shown};
        }
      }
    };
    const std::array<std::string, 10>& digits = p.digits;
    for (const NumericDatePattern::Part& part : p.parts) {
      if (part.field == 0) {
        *out += part.text;
        continue;
      }
      const auto [value, minDigits] = field(part);
      const std::string decimal = std::to_string(value);
      for (int i = static_cast<int>(decimal.size()); i < minDigits; ++i) *out += digits[0];
      for (char c : decimal) *out += digits[c - '0'];
      for (int i = minDigits; i < part.count; ++i) *out += digits[0];  // a fraction's zeros
    }
    return true;
  }

  // nullptr when ICU cannot build a formatter for the pattern (an unknown pattern letter).
  icu::SimpleDateFormat* get() {
    if (!formatter) {
      UErrorCode status = U_ZERO_ERROR;
      auto f = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      if (U_FAILURE(status)) return nullptr;
      f->setTimeZone(*timeZone);
      f->setLenient(false);
      formatter = std::move(f);
    }
    return formatter.get();
  }
};

NSDateFormatter::NSDateFormatter() : impl_(std::make_unique<Impl>()) {}

NSDateFormatter::~NSDateFormatter() = default;

std::string NSDateFormatter::dateFormat() const {
  std::lock_guard lock(mutex_);
  return toUTF8(impl_->pattern);
}

void NSDateFormatter::setDateFormat(std::string_view pattern) {
  std::lock_guard lock(mutex_);
  impl_->pattern = fromUTF8(pattern);
  impl_->patternOrLocaleChanged();
}

std::string NSDateFormatter::locale() const {
  std::lock_guard lock(mutex_);
  return impl_->locale.getName();
}

void NSDateFormatter::setLocale(std::string_view identifier) {
  std::lock_guard lock(mutex_);
  impl_->locale = icu::Locale(std::string(identifier).c_str());
  impl_->patternOrLocaleChanged();
}

std::string NSDateFormatter::timeZone() const {
  std::lock_guard lock(mutex_);
  icu::UnicodeString id;
  impl_->timeZone->getID(id);
  return toUTF8(id);
}

bool NSDateFormatter::setTimeZone(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(fromUTF8(identifier)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return false;
  std::lock_guard lock(mutex_);
  impl_->timeZone = std::move(zone);
  impl_->formatter.reset();
  return true;
}

std::string NSDateFormatter::stringFromDate(Date date) const {
  if (!std::isfinite(date.secondsSince1970)) return {};
  std::lock_guard lock(mutex_);
  if (impl_->pattern.isEmpty()) return {};
  if (const std::optional<NumericDatePattern>& numeric = impl_->numericFormat()) {
    std::string text;
    if (impl_->formatNumeric(*numeric, date.secondsSince1970 * 1000.0, &text)) return text;
  }
  icu::SimpleDateFormat* f = impl_->get();
  if (!f) return {};
  icu::UnicodeString out;
  f->format(date.secondsSince1970 * 1000.0, out);
  return toUTF8(out);
}

std::optional<Date> NSDateFormatter::dateFromString(std::string_view text) const {
  if (text.size() > kMaxParseLength || !IsValidUTF8(text)) return std::nullopt;
  const icu::UnicodeString u = fromUTF8(text);
  std::lock_guard lock(mutex_);
  if (impl_->pattern.isEmpty()) return std::nullopt;
  icu::SimpleDateFormat* f = impl_->get();
  if (!f) return std::nullopt;
  icu::ParsePosition pos(0);
  const UDate millis = f->parse(u, pos);
  if (pos.getErrorIndex() != -1 || pos.getIndex() != u.length()) return std::nullopt;
  return Date{millis / 1000.0};
}

}  // namespace lumra
