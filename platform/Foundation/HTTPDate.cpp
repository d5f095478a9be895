/*
 * Parses and formats HTTP dates as whole seconds since 1970 in GMT. parseHTTPDate trims the text
 * and tries the three forms in turn, each with its own Reader starting at the beginning of the
 * text. It then checks the fields against the calendar and turns them into a day count through
 * DaysFromCivil. formatHTTPDate goes the other way through CivilFromDays. The name tables are
 * indexed by weekday from Sunday and by month from January, so a month index read by Reader::name
 * plus one is the month number.
 */
#include "platform/Foundation/HTTPDate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/Foundation/CivilDate.h"

namespace lumra {

namespace {

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kSecondsPerDay = 86400;

// The Gregorian rule: 1900 is not a leap year (divisible by 100), but 2000 is (divisible by 400).
bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1-12. The readers only store a month name index plus one, so it always is.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text that consumes exact pieces.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }
  bool literal(std::string_view lit) {
    // Consumes nothing when the text does not start with lit, so a failed literal leaves the
    // cursor where it was.
    if (!s_.starts_with(lit)) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<int> digits(std::size_t n) {
    // Text that is too short, or any non-digit, gives nullopt and leaves the text unconsumed. n is
    // at most 4 here, so v cannot overflow.
    if (s_.size() < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  // The index of the name that the text starts with.
  template <std::size_t N>
  std::optional<unsigned> name(const char* const (&names)[N]) {
    // Names are tried in table order and matched as prefixes. In the day tables and the month
    // table no name is a prefix of another, so at most one can match.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
};

struct Fields {
  std::int64_t year;
  unsigned month;  // 1-12
  int day, hour, minute, second;
};

// time-of-day = hour ":" minute ":" second
bool readTime(Reader& r, Fields& f) {
  // Only the shape is checked here. parseHTTPDate checks the ranges of hour, minute and second.
  auto h = r.digits(2);
  if (!h || !r.literal(":")) return false;
  auto m = r.digits(2);
  if (!m || !r.literal(":")) return false;
  auto s = r.digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// The Reader is taken by value, so each form reads from the start of the text. Anything left after
// " GMT" rejects the form.
std::optional<Fields> readIMFFixdate(Reader r) {
  Fields f{};
  if (!r.name(kShortDays) || !r.literal(", ")) return std::nullopt;
  auto d = r.digits(2);
  if (!d || !r.literal(" ")) return std::nullopt;
  auto m = r.name(kMonths);
  if (!m || !r.literal(" ")) return std::nullopt;
  auto y = r.digits(4);
  if (!y || !r.literal(" ") || !readTime(r, f) || !r.literal(" GMT") || !r.done()) {
    return std::nullopt;
  }
  f.day = *d;
  f.month = *m + 1;
  f.year = *y;
  return f;
}

std::int64_t currentYear() {
  const double now = Date::now().secondsSince1970;
  // floor puts a time before 1970 in the earlier day, where a cast would round toward zero.
  const auto days = static_cast<std::int64_t>(std::floor(now / kSecondsPerDay));
  return CivilFromDays(days).year;
}

std::optional<Fields> readRFC850(Reader r) {
  Fields f{};
  if (!r.name(kLongDays) || !r.literal(", ")) return std::nullopt;
  auto d = r.digits(2);
  if (!d || !r.literal("-")) return std::nullopt;
  auto m = r.name(kMonths);
  if (!m || !r.literal("-")) return std::nullopt;
  auto y = r.digits(2);
  if (!y || !r.literal(" ") || !readTime(r, f) || !r.literal(" GMT") || !r.done()) {
    return std::nullopt;
  }
  const std::int64_t now = currentYear();
  // The two digits are first put in the current century, then moved back one century if that lands
  // more than 50 years ahead. With a current year of 2030, "94" gives 2094, which is past 2080, so
  // the year becomes 1994; "45" gives 2045 and stays.
  std::int64_t year = now - now % 100 + *y;
  if (year > now + 50) year -= 100;
  f.day = *d;
  f.month = *m + 1;
  f.year = year;
  return f;
}

std::optional<Fields> readAsctime(Reader r) {
  Fields f{};
  if (!r.name(kShortDays) || !r.literal(" ")) return std::nullopt;
  auto m = r.name(kMonths);
  if (!m || !r.literal(" ")) return std::nullopt;
  // The day is two digits or a space and one digit.
  std::optional<int> d = r.literal(" ") ? r.digits(1) : r.digits(2);
  if (!d || !r.literal(" ") || !readTime(r, f) || !r.literal(" ")) return std::nullopt;
  auto y = r.digits(4);
  if (!y || !r.done()) return std::nullopt;
  f.day = *d;
  f.month = *m + 1;
  f.year = *y;
  return f;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Date> parseHTTPDate(std::string_view text) {
  text = trimOWS(text);
  // The longest form is the RFC 850 one with "Wednesday": 33 characters.
  if (text.size() > 40) return std::nullopt;
  // The first form that matches the whole text wins; the others are tried only when it fails.
  std::optional<Fields> f = readIMFFixdate(Reader(text));
  if (!f) f = readRFC850(Reader(text));
  if (!f) f = readAsctime(Reader(text));
  if (!f) return std::nullopt;
  // A leap second (60) is allowed by the grammar; it reads as the next second's start.
  if (f->day < 1 || static_cast<unsigned>(f->day) > daysInMonth(f->year, f->month) ||
      f->hour > 23 || f->minute > 59 || f->second > 60) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(f->year, f->month, static_cast<unsigned>(f->day));
  const std::int64_t seconds = days * kSecondsPerDay + f->hour * 3600 + f->minute * 60 + f->second;
  return Date{static_cast<double>(seconds)};
}

std::string formatHTTPDate(Date date) {
  constexpr double kMin = -62135596800.0;  // 0001-01-01 00:00:00
  constexpr double kMax = 253402300799.0;  // 9999-12-31 23:59:59
  // floor drops the fraction toward the past, so -0.5 formats as the last second before 1970, not
  // as 1970 itself.
  double t = std::floor(date.secondsSince1970);
  if (!(t >= kMin)) t = kMin;  // also catches NaN
  if (t > kMax) t = kMax;
  const auto seconds = static_cast<std::int64_t>(t);
  // Division truncates toward zero, so a negative time leaves a negative rest, which is moved into
  // the day before. For -1 second, days 0 and rest -1 become days -1 and rest 86399, which is
  // 23:59:59 on 1969-12-31.
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const CivilDate c = CivilFromDays(days);
  // 1970-01-01 was a Thursday.
  const auto weekday = static_cast<unsigned>(((days % 7) + 11) % 7);
  // The clamp keeps the year to four digits, so the text is always 29 characters and fits.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", kShortDays[weekday],
                c.day, kMonths[c.month - 1], static_cast<long long>(c.year),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

}  // namespace lumra
