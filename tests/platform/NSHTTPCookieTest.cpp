/*
 * Exercises cookie parsing from Set-Cookie headers, cookie-date parsing, matching a cookie against
 * URLs, and the shared cookie storage. Each test builds cookies through parse(), which reads
 * header strings as if they came from a response for the given URL, then checks the resulting
 * attributes or what the storage holds. The storage test resets the shared singleton before and
 * after, since its state outlives any single test.
 */
#include <gtest/gtest.h>

#include "platform/Foundation/NSHTTPCookie.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

// Dereferences the optional result directly, so each test must pass text that URLWithString
// accepts.
NSURL url(std::string_view text) { return *NSURL::URLWithString(text); }

std::vector<NSHTTPCookie> parse(std::vector<std::string> headers, std::string_view from) {
  return NSHTTPCookie::cookiesWithSetCookieHeaders(headers, url(from));
}

TEST(NSHTTPCookieTest, ParsesAttributesAndDefaults) {
  auto cookies = parse({"sid=abc; Path=/app; Secure; HttpOnly",
                        "lang=zh; Domain=.Example.com; Expires=Sun, 06 Nov 2044 08:49:37 GMT"},
                       "https://www.example.com/docs/page.html");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name(), "sid");
  EXPECT_EQ(cookies[0].value(), "abc");
  EXPECT_EQ(cookies[0].domain(), "www.example.com");  // host-only
  EXPECT_EQ(cookies[0].path(), "/app");
  EXPECT_TRUE(cookies[0].isSecure());
  EXPECT_TRUE(cookies[0].isHTTPOnly());
  // With neither Expires nor Max-Age the cookie lasts only for the session.
  EXPECT_TRUE(cookies[0].isSessionOnly());
  // The Domain attribute is lowercased and keeps its leading dot.
  EXPECT_EQ(cookies[1].domain(), ".example.com");
  EXPECT_EQ(cookies[1].path(), "/docs");  // the directory of the request path
  ASSERT_TRUE(cookies[1].expiresDate());
  EXPECT_EQ(cookies[1].expiresDate()->secondsSince1970, 2362034977.0);
}

TEST(NSHTTPCookieTest, SplitsJoinedHeaderButNotExpiresDates) {
  auto cookies =
      parse({"a=1; Expires=Wed, 09 Jun 2041 10:18:14 GMT, b=2, c=3; Path=/"}, "http://h.test/");
  // The commas inside the Expires date do not split the header; only the commas between cookies
  // do, giving a, b and c.
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0].name(), "a");
  ASSERT_TRUE(cookies[0].expiresDate());
  EXPECT_EQ(cookies[1].name(), "b");
  EXPECT_EQ(cookies[2].name(), "c");
}

TEST(NSHTTPCookieTest, RefusesForeignDomainsAndNamelessCookies) {
  auto cookies =
      parse({"x=1; Domain=other.test", "=v", "novalue", "ok=1; Domain=test"}, "http://a.b.test/");
  // Of the four headers only ok survives: other.test is not a suffix of a.b.test, "=v" has an
  // empty name and "novalue" has no equals sign; Domain=test is accepted because a.b.test ends in
  // it, and it is stored as ".test".
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name(), "ok");
  EXPECT_EQ(cookies[0].domain(), ".test");
}

TEST(NSHTTPCookieTest, MaxAgeWinsOverExpires) {
  auto cookies = parse({"a=1; Max-Age=0; Expires=Sun, 06 Nov 2044 08:49:37 GMT"}, "http://h.test/");
  ASSERT_EQ(cookies.size(), 1u);
  // Max-Age=0 makes the cookie expired now although the Expires date lies far ahead, so Max-Age
  // took precedence.
  EXPECT_TRUE(cookies[0].isExpired(Date::now()));
}

TEST(NSHTTPCookieTest, CookieDatesInTheirCommonForms) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06-Nov-1994 08:49:37 GMT", 784111777},
      {"Thu, 31 Apr 2014 00:00:00 GMT", std::nullopt},
      {"not a date", std::nullopt},
  };
  // A nullopt expectation means the text must be rejected; April has no 31st, so a well-formed but
  // impossible date fails too. The first four rows are one instant in four layouts, one with a
  // two-digit year.
  for (const Case& c : cases) {
    std::optional<Date> date = ParseCookieDate(c.text);
    ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
    if (date) {
      EXPECT_EQ(date->secondsSince1970, *c.seconds) << c.text;
    }
  }
}

TEST(NSHTTPCookieTest, MatchesDomainPathAndScheme) {
  auto cookie = NSHTTPCookie::cookieWithProperties({{NSHTTPCookieName, "n"},
                                                    {NSHTTPCookieValue, "v"},
                                                    {NSHTTPCookieDomain, ".example.com"},
                                                    {NSHTTPCookiePath, "/app"},
                                                    {NSHTTPCookieSecure, true}});
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(cookie->matchesURL(url("https://example.com/app")));
  EXPECT_TRUE(cookie->matchesURL(url("https://x.example.com/app/inner")));
  EXPECT_FALSE(cookie->matchesURL(url("http://example.com/app")));  // not secure
  // /application shares the prefix /app but not at a path boundary, so it does not match.
  EXPECT_FALSE(cookie->matchesURL(url("https://example.com/application")));
  // badexample.com ends in "example.com" but not in ".example.com", so the domain does not match.
  EXPECT_FALSE(cookie->matchesURL(url("https://badexample.com/app")));
  // A value containing a semicolon is refused, so cookieWithProperties returns an empty result.
  EXPECT_FALSE(NSHTTPCookie::cookieWithProperties(
      {{NSHTTPCookieName, "n"}, {NSHTTPCookieValue, "a;b"}, {NSHTTPCookieDomain, "h"}}));
}

TEST(NSHTTPCookieStorageTest, ReplacesInPlaceDeletesAndOrdersByPath) {
  auto& storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  storage.resetForTesting();
  const NSURL site = url("http://h.test/a/b/c");
  storage.setCookiesForURL(
      parse({"root=1; Path=/", "deep=2; Path=/a/b", "mid=3; Path=/a"}, "http://h.test/"), site,
      std::nullopt);
  std::vector<std::string> names;
  for (const auto& c : storage.cookiesForURL(site)) names.push_back(c.name());
  // Cookies for a URL come back longest path first: /a/b, then /a, then /.
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "mid", "root"}));

  // A cookie with a stored cookie's name and path replaces it in place rather than appending, so
  // root stays first and the count stays at three.
  storage.setCookie(parse({"root=changed; Path=/"}, "http://h.test/")[0]);
  ASSERT_EQ(storage.cookies().size(), 3u);
  EXPECT_EQ(storage.cookies()[0].value(), "changed");

  // An already-expired cookie with a stored cookie's name and path deletes that cookie instead of
  // being stored.
  storage.setCookie(parse({"mid=x; Path=/a; Max-Age=0"}, "http://h.test/")[0]);
  EXPECT_EQ(storage.cookies().size(), 2u);
  storage.deleteCookie(storage.cookies()[0]);
  EXPECT_EQ(storage.cookies().size(), 1u);
  storage.resetForTesting();
}

}  // namespace
}  // namespace lumra
