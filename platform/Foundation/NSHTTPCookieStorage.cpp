/*
 * Keeps the process's cookies in one vector guarded by mutex_, which each public method locks for
 * its work on the vector. Expired cookies are pruned when read through cookies() or
 * cookiesForURL(), and setCookie either replaces the cookie of the same identity in place or
 * appends.
 */
#include "platform/Foundation/NSHTTPCookieStorage.h"

#include <algorithm>

namespace lumra {

NSHTTPCookieStorage& NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  static NoDestructor<NSHTTPCookieStorage> storage;
  return *storage;
}

void NSHTTPCookieStorage::dropExpiredLocked() {
  const Date now = Date::now();
  std::erase_if(cookies_, [&](const NSHTTPCookie& c) { return c.isExpired(now); });
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookies() {
  std::lock_guard lock(mutex_);
  dropExpiredLocked();
  return cookies_;
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookiesForURL(const NSURL& url) {
  std::vector<NSHTTPCookie> matching;
  {
    std::lock_guard lock(mutex_);
    dropExpiredLocked();
    for (const NSHTTPCookie& cookie : cookies_) {
      if (cookie.matchesURL(url)) matching.push_back(cookie);
    }
  }
  // Sorting happens after the lock is released; stable_sort keeps stored order among equal path
  // lengths, so "/a/b" (4) comes before "/" (1).
  std::stable_sort(matching.begin(), matching.end(),
                   [](const auto& a, const auto& b) { return a.path().size() > b.path().size(); });
  return matching;
}

void NSHTTPCookieStorage::setCookie(const NSHTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  // Looked up before the expiry check so that an expired cookie can still remove its stored twin.
  auto it = std::find_if(cookies_.begin(), cookies_.end(),
                         [&](const NSHTTPCookie& c) { return c.isSameCookieAs(cookie); });
  if (cookie.isExpired(Date::now())) {
    if (it != cookies_.end()) cookies_.erase(it);
    return;
  }
  if (it != cookies_.end()) {
    *it = cookie;
  } else {
    cookies_.push_back(cookie);
  }
}

void NSHTTPCookieStorage::setCookiesForURL(const std::vector<NSHTTPCookie>& cookies,
                                           const std::optional<NSURL>&,
                                           const std::optional<NSURL>&) {
  // Each setCookie locks on its own, so another thread may see part of the batch stored.
  for (const NSHTTPCookie& cookie : cookies) setCookie(cookie);
}

void NSHTTPCookieStorage::deleteCookie(const NSHTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  std::erase_if(cookies_, [&](const NSHTTPCookie& c) { return c.isSameCookieAs(cookie); });
}

void NSHTTPCookieStorage::resetForTesting() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace lumra
