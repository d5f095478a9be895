#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Keys of a cookie's properties dictionary, with the platform's values.
inline constexpr const char* NSHTTPCookieName = "Name";
inline constexpr const char* NSHTTPCookieValue = "Value";
inline constexpr const char* NSHTTPCookieDomain = "Domain";
inline constexpr const char* NSHTTPCookiePath = "Path";
inline constexpr const char* NSHTTPCookieExpires = "Expires";
inline constexpr const char* NSHTTPCookieSecure = "Secure";
inline constexpr const char* NSHTTPCookieOriginURL = "OriginURL";

// One HTTP cookie (NSHTTPCookie), immutable. A cookie is identified by its name, domain and
// path. The domain of a cookie that a Domain attribute allowed for subdomains starts with "."
// (".example.com"); a host-only cookie carries the bare host name, as on the platform.
class NSHTTPCookie {
 public:
  // A cookie from properties: Name and Value (text) are required, as is a Domain or an OriginURL
  // (whose host becomes the domain); Path defaults to "/"; Expires is a date (none: a session
  // cookie); Secure is a bool or any non-empty text. nullopt when a requirement is missing or a
  // name or value holds ";", CR, LF or NUL, which could not be sent back in a Cookie header.
  static std::optional<NSHTTPCookie> cookieWithProperties(const Value::Dictionary& properties);

  // The cookies that Set-Cookie header values received from url set (RFC 6265 section 5.2).
  // Each value may hold several cookies joined with ", " (as a header dictionary joins repeated
  // fields); commas inside an Expires date do not split. A Domain attribute that url's host does
  // not fall under drops that cookie; a missing or relative Path gives the directory of url's
  // path. Max-Age wins over Expires; a cookie already expired is returned (it deletes a stored
  // one when set).
  static std::vector<NSHTTPCookie> cookiesWithSetCookieHeaders(
      const std::vector<std::string>& setCookieValues, const NSURL& url);

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  const std::string& domain() const { return domain_; }
  const std::string& path() const { return path_; }
  const std::optional<Date>& expiresDate() const { return expires_; }
  // True when the cookie has no expiry date: it lasts for the session only.
  bool isSessionOnly() const { return !expires_.has_value(); }
  bool isSecure() const { return secure_; }
  bool isHTTPOnly() const { return httpOnly_; }

  // True when its expiry date is not after `now`.
  bool isExpired(Date now) const { return expires_ && *expires_ <= now; }
  // True when the cookie should be sent with a request for url: the host falls under the
  // domain, the path under the cookie's path, and a secure cookie goes over https only.
  bool matchesURL(const NSURL& url) const;
  // Same name, domain (ignoring case) and path: the second replaces the first in a store.
  bool isSameCookieAs(const NSHTTPCookie& other) const;

  // The properties dictionary (the keys above that have a value).
  Value::Dictionary properties() const;

 private:
  NSHTTPCookie() = default;

  std::string name_;
  std::string value_;
  std::string domain_;
  std::string path_ = "/";
  std::optional<Date> expires_;
  bool secure_ = false;
  bool httpOnly_ = false;
};

// A date in the forms that Expires attributes use in practice (RFC 6265 section 5.1.1: tokens
// in any order, two-digit years, "-" separators); nullopt when it does not name a date.
std::optional<Date> ParseCookieDate(std::string_view text);

}  // namespace lumra
