#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Foundation/NSHTTPCookie.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

// The process's cookie jar (NSHTTPCookieStorage). It holds cookies in memory for the life of the
// process; expired cookies are dropped as they are met. Thread-safe.
class NSHTTPCookieStorage {
 public:
  static NSHTTPCookieStorage& sharedHTTPCookieStorage();

  // Every stored cookie that has not expired, in the order stored.
  std::vector<NSHTTPCookie> cookies();
  // The cookies to send with a request for url: longer paths first, then in the order stored.
  std::vector<NSHTTPCookie> cookiesForURL(const NSURL& url);
  // Stores cookie, replacing the one with the same name, domain and path in its place. An
  // expired cookie only removes the stored one.
  void setCookie(const NSHTTPCookie& cookie);
  // Stores each of cookies (setCookies:forURL:mainDocumentURL:). Every cookie is accepted: the
  // cookies come from replies to requests this process chose to make, and their domains were
  // checked against the reply's URL when they were parsed.
  void setCookiesForURL(const std::vector<NSHTTPCookie>& cookies, const std::optional<NSURL>& url,
                        const std::optional<NSURL>& mainDocumentURL);
  // Removes the stored cookie with the same name, domain and path, if any.
  void deleteCookie(const NSHTTPCookie& cookie);

  // Test hook: forgets every cookie.
  void resetForTesting();

 private:
  friend class NoDestructor<NSHTTPCookieStorage>;
  NSHTTPCookieStorage() = default;
  void dropExpiredLocked();

  std::mutex mutex_;
  std::vector<NSHTTPCookie> cookies_;
};

}  // namespace lumra
