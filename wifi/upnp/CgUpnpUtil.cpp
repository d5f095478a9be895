/*
 * Provides the UPnP stack's small helpers: ASCII case-insensitive text tests, single-pass
 * multi-pattern replacement, XML character filtering and escaping, trimming and tokenizing, three
 * clocks, random numbers, UUIDs, the Server and User-Agent strings, HTTP dates and a lenient
 * decimal parse. Random numbers come from one process-wide generator, seeded once and used only
 * under one mutex, because the generator is not safe to share between threads.
 */
#include "wifi/upnp/CgUpnpUtil.h"

#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSString.h"

namespace lumra::upnp {

namespace {

std::mt19937_64& upnpUtilGenerator() {
  // Seeded once, on first use, from std::random_device.
  static std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

std::mutex& upnpUtilRandomMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return ASCIIEqualsIgnoringCase(a, b);
}

bool containsIgnoreCase(std::string_view text, std::string_view part) {
  return ASCIILowercase(text).find(ASCIILowercase(part)) != std::string::npos;
}

std::string toLowerAscii(std::string_view text) { return ASCIILowercase(text); }

std::string replaceAll(std::string_view text,
                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [from, to] : pairs) {
      // An empty pattern is skipped, since it would match everywhere without advancing. Output is
      // never rescanned: pairs {"ab","X"},{"a","Y"} turn "aab" into "YX".
      if (!from.empty() && text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string xmlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // DecodeUTF8 advances i past one character when it succeeds.
    const std::optional<char32_t> code = DecodeUTF8(text, i);
    const bool allowed = code &&
                         (*code >= 0x20 || *code == '\t' || *code == '\n' || *code == '\r') &&
                         *code != 0xFFFE && *code != 0xFFFF;
    if (allowed) {
      out.append(text, start, i - start);
    } else {
      out += '?';
      // A rejected sequence costs one byte only; decoding resumes at the next byte, so a valid
      // character after a bad byte is kept.
      i = start + 1;
    }
  }
  return out;
}

std::string escapeXml(std::string_view text) {
  static const std::vector<std::pair<std::string, std::string>> kPairs = {
      {"&", "&amp;"},   {">", "&gt;"},   {"<", "&lt;"},
      {"\"", "&quot;"}, {"'", "&apos;"}, {"\r", "&#13;"}};  // a parser reads a bare CR as LF
  // Because replaceAll does not rescan its output, the "&" of "&lt;" is never escaped again: "a<b"
  // becomes "a&lt;b".
  return replaceAll(xmlCharacters(text), kPairs);
}

std::string trimRight(std::string_view text, std::string_view set) {
  std::size_t end = text.find_last_not_of(set);
  // Text made only of `set` characters, or empty text, gives "".
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string trimLeft(std::string_view text, std::string_view set) {
  std::size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::vector<std::string> tokenize(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = text.find_first_not_of(delimiters, i);
    // Trailing delimiters end the loop: ",a,,b," with "," gives {"a","b"}.
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    tokens.emplace_back(text.substr(start, end - start));
    i = end;
  }
  return tokens;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t clockMilliseconds() {
  // Uptime is in seconds, scaled by 1000 and converted to a whole number.
  return static_cast<std::int64_t>(Clock::shared().uptime() * 1000);
}

double randomUnit() {
  std::lock_guard lock(upnpUtilRandomMutex());
  return std::uniform_real_distribution<double>(0.0, 1.0)(upnpUtilGenerator());
}

int randomMilliseconds(int maxMs) {
  // A non-positive bound gives 0 without locking or drawing.
  if (maxMs <= 0) return 0;
  std::lock_guard lock(upnpUtilRandomMutex());
  // Both bounds are inclusive.
  return std::uniform_int_distribution<int>(0, maxMs)(upnpUtilGenerator());
}

std::string newLowerCaseUuid() {
  uuid_t id;
  uuid_generate(id);
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string serverString() {
  std::string system = "Platform 1.0";
  struct utsname name {};
  // If uname fails, the fixed system name is used.
  if (uname(&name) == 0) system = std::string(name.sysname) + " " + name.release;
  return system + " LumraUPnP/2.4 UPnP/1.0 DLNADOC/1.50";
}

std::string userAgentString() { return "LumraUPnP-HTTP/1.0"; }

std::string httpDate(std::int64_t secondsSinceEpoch) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[64];
  // The % 7 and % 12 keep the table indices in range.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

long long parseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap stops before the multiply can overflow: at most 10^17 × 10 + 9 fits in long long;
    // further digits are ignored. " -42x" gives -42.
    if (value > 100000000000000000LL) break;  // far beyond any port, length or time-out
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace lumra::upnp
