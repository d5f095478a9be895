/*
 * Turns Set-Cookie header values and property dictionaries into NSHTTPCookie objects and decides
 * which cookies apply to a URL, with the RFC 6265 rules for dates, domains and paths.
 * cookiesWithSetCookieHeaders splits headers that join several cookies, reads each name=value pair
 * and its attributes, then settles the domain, the path and the expiry, where Max-Age wins over
 * Expires. A domain with a leading dot covers subdomains; without one the cookie is host-only,
 * which matchesURL keeps together with the secure and path checks. isSameCookieAs compares name,
 * path and domain only, and properties turns a cookie back into a dictionary.
 */
#include "platform/Foundation/NSHTTPCookie.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Only spaces and tabs are trimmed.
std::string_view cookieTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool cookieIsDigit(char c) { return c >= '0' && c <= '9'; }

// Text that could not travel back in a Cookie header line.
bool hasForbiddenCharacter(std::string_view s) {
  // The explicit length 4 keeps the NUL in the set, since a plain literal would end before it.
  return s.find_first_of(std::string_view(";\r\n\0", 4)) != std::string_view::npos;
}

bool isIPAddress(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// RFC 6265 section 5.1.3: host equals domain, or is a name (not an address) under it.
bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size() || isIPAddress(host)) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
std::string defaultPath(const NSURL& url) {
  // Example: "/docs/page" gives "/docs", while "/page", an empty path or one not starting with '/'
  // all give "/".
  const std::string& path = url.percentEncodedPath();
  if (path.empty() || path.front() != '/') return "/";
  std::size_t slash = path.rfind('/');
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // Reaching here means the request path is longer, so the index is in range. A cookie path
  // "/docs" matches "/docs/x" but not "/docsx"; "/docs/" matches "/docs/x" by its own trailing
  // slash.
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// Splits a header value that may hold several cookies joined with ", ". A comma starts a new
// cookie only when "name=" follows it before any ";" or ",": the comma of an Expires date is
// followed by the day and time, so it never splits.
std::vector<std::string_view> splitJoinedCookies(std::string_view value) {
  // Trace: in "a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2", the first comma reaches another
  // comma before any '=', so it does not split; the second is followed by " b=", which starts
  // "b=2" as a new part. Parts keep their leading spaces, which the caller trims.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t comma = value.find(','); comma != std::string_view::npos;
       comma = value.find(',', comma + 1)) {
    std::string_view rest = value.substr(comma + 1);
    std::size_t stop = rest.find_first_of("=;,");
    if (stop == std::string_view::npos || rest[stop] != '=') continue;
    std::string_view name = cookieTrim(rest.substr(0, stop));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) continue;
    parts.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(value.substr(start));
  return parts;
}

bool isCookieDateDelimiter(unsigned char c) {
  // The delimiter set of RFC 6265 section 5.1.1. Digits, letters and ':' are not in it, so
  // "10:18:14" stays one token.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to maxDigits digits at the start of token, requiring at least minDigits; the digits
// may be followed by anything but another digit.
std::optional<int> leadingNumber(std::string_view token, std::size_t minDigits,
                                 std::size_t maxDigits, std::size_t* used = nullptr) {
  std::size_t n = 0;
  while (n < token.size() && cookieIsDigit(token[n])) ++n;
  // A run longer than maxDigits is refused, not cut short: "12345" is no year. At most four digits
  // are ever read, so the value fits an int.
  if (n < minDigits || n > maxDigits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
  if (used) *used = n;
  return value;
}

// Example: "10:18:14" gives 10, 18 and 14, and "1:2:3GMT" is accepted too. The outputs are written
// only on success.
bool parseTime(std::string_view token, int& h, int& m, int& s) {
  std::size_t used = 0;
  auto hour = leadingNumber(token, 1, 2, &used);
  if (!hour || used >= token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  auto minute = leadingNumber(token, 1, 2, &used);
  if (!minute || used >= token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  auto second = leadingNumber(token, 1, 2);
  if (!second) return false;
  h = *hour;
  m = *minute;
  s = *second;
  return true;
}

}  // namespace

std::optional<Date> ParseCookieDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  // Each field takes the first token that fits it, trying time, then day, then month, then year.
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;

  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isCookieDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !isCookieDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // Time is tried first, because "10:18:14" would also read as day 10.
    if (!haveTime && parseTime(token, hour, minute, second)) {
      haveTime = true;
    } else if (auto d = haveDay ? std::nullopt : leadingNumber(token, 1, 2)) {
      day = *d;
      haveDay = true;
    } else if (!haveMonth && token.size() >= 3) {
      // Months match by their first three letters, case-insensitively: "June" gives 6.
      std::string prefix = ASCIILowercase(token.substr(0, 3));
      for (int mi = 0; mi < 12; ++mi) {
        if (prefix == kMonths[mi]) {
          month = mi + 1;
          haveMonth = true;
        }
      }
      // Any token of three or more characters enters the month branch, so a four-digit year such
      // as "2021" is caught here, not by the final branch.
      if (!haveMonth && !haveYear) {
        if (auto y = leadingNumber(token, 2, 4)) {
          year = *y;
          haveYear = true;
        }
      }
    } else if (auto y = haveYear ? std::nullopt : leadingNumber(token, 2, 4)) {
      year = *y;
      haveYear = true;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
  // Two-digit years: "94" gives 1994 and "21" gives 2021. A three-digit year stays as it is and
  // fails the 1601 bound below.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  // The month needs no check, since it is only ever set from the table, from 1 to 12.
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC; a zone token such as "GMT" plays no part.
  const std::time_t seconds = timegm(&tm);
  // timegm normalises 31 Apr to 1 May; such a date is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return Date{static_cast<TimeInterval>(seconds)};
}

std::optional<NSHTTPCookie> NSHTTPCookie::cookieWithProperties(
    const Value::Dictionary& properties) {
  const std::string* name = properties[NSHTTPCookieName].string();
  const std::string* value = properties[NSHTTPCookieValue].string();
  // The name must be a non-empty string; the value must be a string but may be empty.
  if (!name || name->empty() || !value) return std::nullopt;
  if (hasForbiddenCharacter(*name) || hasForbiddenCharacter(*value)) return std::nullopt;
  NSHTTPCookie cookie;
  cookie.name_ = *name;
  cookie.value_ = *value;
  // An explicit domain is lowercased and kept otherwise as given, leading dot included; without
  // one, the host of the origin URL is used, and with neither there is no cookie.
  if (const std::string* domain = properties[NSHTTPCookieDomain].string();
      domain && !domain->empty()) {
    cookie.domain_ = ASCIILowercase(*domain);
  } else if (const std::string* origin = properties[NSHTTPCookieOriginURL].string()) {
    auto url = NSURL::URLWithString(*origin);
    if (!url || !url->host()) return std::nullopt;
    cookie.domain_ = *url->host();
  } else {
    return std::nullopt;
  }
  // A missing or empty path keeps path_ at its initial value.
  if (const std::string* path = properties[NSHTTPCookiePath].string(); path && !path->empty()) {
    cookie.path_ = *path;
  }
  if (const Date* expires = properties[NSHTTPCookieExpires].date()) cookie.expires_ = *expires;
  const Value& secure = properties[NSHTTPCookieSecure];
  // A string counts as secure whenever it is non-empty; any other value goes through boolValue.
  cookie.secure_ = secure.isString() ? !secure.string()->empty() : secure.boolValue();
  return cookie;
}

std::vector<NSHTTPCookie> NSHTTPCookie::cookiesWithSetCookieHeaders(
    const std::vector<std::string>& setCookieValues, const NSURL& url) {
  std::vector<NSHTTPCookie> cookies;
  // Without a host no cookie can get a domain, so the answer is empty.
  if (!url.host()) return cookies;
  const std::string& host = *url.host();
  for (const std::string& field : setCookieValues) {
    for (std::string_view text : splitJoinedCookies(field)) {
      std::size_t semicolon = text.find(';');
      std::string_view pair = text.substr(0, semicolon);
      std::size_t equals = pair.find('=');
      // A pair with no '=' is skipped; an empty value is allowed.
      if (equals == std::string_view::npos) continue;
      std::string_view name = cookieTrim(pair.substr(0, equals));
      std::string_view value = cookieTrim(pair.substr(equals + 1));
      if (name.empty() || hasForbiddenCharacter(name) || hasForbiddenCharacter(value)) continue;

      NSHTTPCookie cookie;
      cookie.name_ = std::string(name);
      cookie.value_ = std::string(value);
      std::optional<Date> expires;
      std::optional<Date> maxAgeExpiry;
      std::optional<std::string> domainAttribute;
      std::optional<std::string> pathAttribute;
      std::string_view attributes =
          semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
      // Attributes are read left to right: a later Expires, Domain or Path replaces an earlier
      // one, and unknown keys are ignored. Keys are lowercased, so "Max-Age" matches.
      while (!attributes.empty()) {
        std::size_t next = attributes.find(';');
        std::string_view attribute = attributes.substr(0, next);
        attributes =
            next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);
        std::size_t eq = attribute.find('=');
        std::string key = ASCIILowercase(cookieTrim(attribute.substr(0, eq)));
        std::string_view argument = eq == std::string_view::npos
                                        ? std::string_view{}
                                        : cookieTrim(attribute.substr(eq + 1));
        if (key == "expires") {
          // An Expires that does not parse is ignored and keeps any earlier date.
          if (auto date = ParseCookieDate(argument)) expires = date;
        } else if (key == "max-age") {
          std::string_view digits = argument;
          bool negative = digits.starts_with('-');
          if (negative) digits.remove_prefix(1);
          // This continue skips only this attribute. Values such as "+5" or "1.5" are ignored.
          if (digits.empty() || !std::all_of(digits.begin(), digits.end(), cookieIsDigit)) continue;
          // Anything above a century is as good as forever; the clamp keeps the sum finite.
          long long seconds = 0;
          // The clamp is applied at each digit, so "99999999999" stops at 3153600000 instead of
          // overflowing.
          for (char c : digits) seconds = std::min(seconds * 10 + (c - '0'), 3'153'600'000LL);
          // Zero or a negative Max-Age gives Date{0}, a date already past.
          maxAgeExpiry = negative || seconds == 0
                             ? Date{0}
                             : Date::now().addingTimeInterval(static_cast<TimeInterval>(seconds));
        } else if (key == "domain") {
          std::string_view domain = argument;
          // A leading dot is dropped, so ".Example.com" becomes "example.com".
          if (domain.starts_with('.')) domain.remove_prefix(1);
          if (!domain.empty()) domainAttribute = ASCIILowercase(domain);
        } else if (key == "path") {
          // A path that does not start with '/' is ignored, and the default path applies.
          if (argument.starts_with('/')) pathAttribute = std::string(argument);
        } else if (key == "secure") {
          cookie.secure_ = true;
        } else if (key == "httponly") {
          cookie.httpOnly_ = true;
        }
      }
      if (domainAttribute) {
        // A Domain that does not cover the request host drops the whole cookie. The stored leading
        // dot makes matchesURL accept subdomains; without the attribute the cookie is bound to
        // this host exactly.
        if (!domainMatches(host, *domainAttribute)) continue;
        cookie.domain_ = "." + *domainAttribute;
      } else {
        cookie.domain_ = host;
      }
      cookie.path_ = pathAttribute ? *pathAttribute : defaultPath(url);
      // Max-Age wins whenever present, whatever its position relative to Expires.
      cookie.expires_ = maxAgeExpiry ? maxAgeExpiry : expires;
      cookies.push_back(std::move(cookie));
    }
  }
  return cookies;
}

bool NSHTTPCookie::matchesURL(const NSURL& url) const {
  if (!url.host()) return false;
  // A secure cookie goes only to URLs whose scheme is https, in any letter case.
  if (secure_ && !(url.scheme() && ASCIIEqualsIgnoringCase(*url.scheme(), "https"))) return false;
  const std::string& host = *url.host();
  // Host-only cookies need exact, case-sensitive equality with the host.
  bool domainOK =
      domain_.starts_with('.') ? domainMatches(host, domain_.substr(1)) : host == domain_;
  if (!domainOK) return false;
  // An empty request path counts as "/".
  std::string requestPath = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
  return pathMatches(requestPath, path_);
}

bool NSHTTPCookie::isSameCookieAs(const NSHTTPCookie& other) const {
  // The value, expiry and flags do not take part; the domain is compared case-insensitively.
  return name_ == other.name_ && path_ == other.path_ &&
         ASCIIEqualsIgnoringCase(domain_, other.domain_);
}

Value::Dictionary NSHTTPCookie::properties() const {
  Value::Dictionary properties;
  properties.set(NSHTTPCookieName, name_);
  properties.set(NSHTTPCookieValue, value_);
  properties.set(NSHTTPCookieDomain, domain_);
  properties.set(NSHTTPCookiePath, path_);
  // Expires is written only when set and Secure only when true.
  if (expires_) properties.set(NSHTTPCookieExpires, *expires_);
  if (secure_) properties.set(NSHTTPCookieSecure, true);
  return properties;
}

}  // namespace lumra
