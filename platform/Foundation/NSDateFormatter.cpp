#include "platform/Foundation/NSDateFormatter.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

std::string toUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

struct NSDateFormatter::Impl {
  icu::UnicodeString pattern;
  icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::TimeZone> timeZone{icu::TimeZone::createDefault()};
  // Rebuilt on first use after a setting changed.
  std::unique_ptr<icu::SimpleDateFormat> formatter;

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
  impl_->formatter.reset();
}

std::string NSDateFormatter::locale() const {
  std::lock_guard lock(mutex_);
  return impl_->locale.getName();
}

void NSDateFormatter::setLocale(std::string_view identifier) {
  std::lock_guard lock(mutex_);
  impl_->locale = icu::Locale(std::string(identifier).c_str());
  impl_->formatter.reset();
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
