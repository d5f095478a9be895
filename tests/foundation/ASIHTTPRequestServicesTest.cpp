/*
 * Checks ASIHTTPRequest's static helpers and per-request settings with no network: RFC 1123 date
 * parsing, Content-Type charset parsing, MIME types from file names, Base64, the default user
 * agent built from a bundle's Info.plist, the session cookie list, the session credential store
 * and its matching order, the platform credential store, property defaults and copies. Much of
 * this state is process-wide. Fixtures and tests therefore clear it before and after with
 * clearSession, setSessionCookies(nullopt), Settings::clearOverrides and the resetForTesting
 * calls, so each test sees only what it stores itself.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSLocale.h"
#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Dereferences URLWithString directly; every text passed in this file is a well-formed URL.
NSURL url(std::string_view text) { return *NSURL::URLWithString(text); }

TEST(ASIHTTPRequestServicesTest, RFC1123DatesWithAndWithoutCommaAndSeconds) {
  struct Case {
    const char* text;
    // Expected seconds since 1970, or nullopt where parsing must fail.
    std::optional<double> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"06 Nov 1994 08:49 GMT", 784111740},
      {"Sun, 06 Nov 1994 08:49 GMT", 784111740},
      {"06 Nov 1994 08:49:37 GMT", 784111777},
      {"Tue, 08 Dec 2026 07:40:00 GMT", 1796715600},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"yesterday", std::nullopt},
  };
  // Forms with and without a weekday and seconds all parse. Without seconds the value is 37 lower
  // (784111740 against 784111777), so missing seconds count as zero. The hyphenated form with a
  // two-digit year and free text give no date.
  for (const Case& c : cases) {
    std::optional<Date> date = ASIHTTPRequest::dateFromRFC1123String(c.text);
    // Presence is asserted first, so *c.seconds is read only when a date was expected.
    ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
    if (date) {
      EXPECT_EQ(date->secondsSince1970, *c.seconds) << c.text;
    }
  }
}

// The parser trims spaces around the type, strips quotes from the charset, ignores parameters
// after it and maps gbk to the GBK_95 encoding; an absent or unknown charset leaves the caller's
// encoding as it was.
TEST(ASIHTTPRequestServicesTest, ContentTypeCharsetParsing) {
  struct Case {
    std::optional<std::string> contentType;
    std::string mimeType;
    NSStringEncoding encoding;
  } cases[] = {
      {"text/html; charset=utf-8", "text/html", NSUTF8StringEncoding},
      {"text/html", "text/html", NSASCIIStringEncoding},
      {" text/plain ;charset=\"ISO-8859-1\"", "text/plain", NSISOLatin1StringEncoding},
      {"text/html; charset=no-such-charset", "text/html", NSASCIIStringEncoding},
      {"application/json; charset=utf-8; q=1", "application/json", NSUTF8StringEncoding},
      {"text/html; charset=gbk", "text/html",
       CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGBK_95)},
      {std::nullopt, "unchanged", NSASCIIStringEncoding},
  };
  for (const Case& c : cases) {
    // Both outputs start at sentinels so a case can show that nothing was written; with no
    // Content-Type the mime type stays "unchanged".
    std::string mimeType = "unchanged";
    NSStringEncoding encoding = NSASCIIStringEncoding;
    ASIHTTPRequest::parseMimeType(&mimeType, &encoding, c.contentType);
    EXPECT_EQ(mimeType, c.mimeType) << c.contentType.value_or("(none)");
    EXPECT_EQ(encoding, c.encoding) << c.contentType.value_or("(none)");
  }
}

TEST(ASIHTTPRequestServicesTest, MimeTypeForFileAtPath) {
  test::TempDir dir;
  for (const char* name : {"photo.JPG", "notes.txt", "blob.unknownext", "noext"}) {
    // The files must exist: a missing path gives nullopt even with a known extension. Extensions
    // match regardless of case, and an unknown or absent extension gives application/octet-stream.
    std::ofstream(dir.file(name)) << "x";
  }
  EXPECT_EQ(ASIHTTPRequest::mimeTypeForFileAtPath(dir.file("photo.JPG")), "image/jpeg");
  EXPECT_EQ(ASIHTTPRequest::mimeTypeForFileAtPath(dir.file("notes.txt")), "text/plain");
  EXPECT_EQ(ASIHTTPRequest::mimeTypeForFileAtPath(dir.file("blob.unknownext")),
            "application/octet-stream");
  EXPECT_EQ(ASIHTTPRequest::mimeTypeForFileAtPath(dir.file("noext")), "application/octet-stream");
  EXPECT_EQ(ASIHTTPRequest::mimeTypeForFileAtPath(dir.file("missing.txt")), std::nullopt);
}

TEST(ASIHTTPRequestServicesTest, Base64ForBasicAuthorization) {
  EXPECT_EQ(ASIHTTPRequest::base64forData(DataFromString("Aladdin:open sesame")),
            "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Empty data encodes to an empty string, not to nullopt.
  EXPECT_EQ(ASIHTTPRequest::base64forData({}), "");
}

class UserAgentTest : public ::testing::Test {
 protected:
  // The default user agent is cached process-wide, so SetUp and TearDown clear it; SetUp also
  // points the bundle path at the test folder and resets the device.
  void SetUp() override {
    ASIHTTPRequest::setDefaultUserAgentString(std::nullopt);
    Settings::setOverride(kBundlePath.name, dir.path());
    UIDevice::resetForTesting();
  }
  void TearDown() override {
    ASIHTTPRequest::setDefaultUserAgentString(std::nullopt);
    Settings::clearOverrides();
  }
  void writeInfo(const std::string& entries) {
    // Overwrites Info.plist with a minimal XML plist that holds only the given entries.
    std::ofstream(dir.file("Info.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
  }
  test::TempDir dir;
};

TEST_F(UserAgentTest, VersionOnceWhenShortAndBundleVersionsAgree) {
  writeInfo(
      "<key>CFBundleName</key><string>Lumra</string>"
      "<key>CFBundleShortVersionString</key><string>2.1</string>"
      "<key>CFBundleVersion</key><string>2.1</string>");
  // Name and version, then model, system and current locale in parentheses; the version appears
  // once because both version keys agree.
  EXPECT_EQ(ASIHTTPRequest::defaultUserAgentString(),
            "Lumra 2.1 (iPhone; iPhone OS 6.1; " + NSLocale::currentLocaleIdentifier() + ")");
}

TEST_F(UserAgentTest, DifferentVersionsAreJoinedWithRv) {
  writeInfo(
      "<key>CFBundleName</key><string>Lumra</string>"
      "<key>CFBundleShortVersionString</key><string>2.1</string>"
      "<key>CFBundleVersion</key><string>210</string>");
  // The device model is reset again at the end because TearDown leaves the device alone.
  UIDevice::currentDevice().setModel("iPad");
  EXPECT_EQ(ASIHTTPRequest::defaultUserAgentString(),
            "Lumra 2.1 rv:210 (iPad; iPhone OS 6.1; " + NSLocale::currentLocaleIdentifier() + ")");
  UIDevice::resetForTesting();
}

TEST_F(UserAgentTest, NoBundleNameGivesNoneAndIsAskedAgain) {
  writeInfo("<key>CFBundleVersion</key><string>1</string>");
  // Without CFBundleName there is no agent, and that result isn't cached: once the name is
  // written, a later call builds one.
  EXPECT_EQ(ASIHTTPRequest::defaultUserAgentString(), std::nullopt);
  writeInfo("<key>CFBundleName</key><string>Later</string>");
  // The bundle path is set again, to the same folder with a trailing slash, before asking again.
  Settings::setOverride(kBundlePath.name, dir.path() + "/");
  // rfind(..., 0) == 0 checks that the agent starts with the new name.
  EXPECT_EQ(ASIHTTPRequest::defaultUserAgentString().value_or("").rfind("Later", 0), 0u);
}

TEST(ASIHTTPRequestServicesTest, SessionCookieReplacementMovesToTheEnd) {
  // Starts from an empty list because session cookies are shared by every test.
  ASIHTTPRequest::setSessionCookies(std::nullopt);
  auto cookies =
      NSHTTPCookie::cookiesWithSetCookieHeaders({"a=1", "b=2", "c=3"}, url("http://h.test/"));
  for (const auto& c : cookies) ASIHTTPRequest::addSessionCookie(c);
  // Adding a cookie with a name already present replaces the old cookie and moves it to the end of
  // the list.
  ASIHTTPRequest::addSessionCookie(
      NSHTTPCookie::cookiesWithSetCookieHeaders({"a=new"}, url("http://h.test/"))[0]);
  // Another path is another cookie.
  ASIHTTPRequest::addSessionCookie(
      NSHTTPCookie::cookiesWithSetCookieHeaders({"b=other; Path=/x"}, url("http://h.test/"))[0]);
  std::vector<std::string> order;
  for (const auto& c : ASIHTTPRequest::sessionCookies())
    order.push_back(c.name() + "=" + c.value());
  // a=new now follows c=3, and b=other sits beside b=2 because its path differs.
  EXPECT_EQ(order, (std::vector<std::string>{"b=2", "c=3", "a=new", "b=other"}));

  // Replacing the list deletes the old cookies from the shared store.
  auto& storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  storage.resetForTesting();
  // The session cookies are copied into the shared store next to an unrelated one; clearing the
  // session list must remove exactly the session cookies from the store.
  for (const auto& c : ASIHTTPRequest::sessionCookies()) storage.setCookie(c);
  auto kept = NSHTTPCookie::cookiesWithSetCookieHeaders({"kept=1"}, url("http://h.test/"));
  storage.setCookie(kept[0]);
  ASIHTTPRequest::setSessionCookies(std::nullopt);
  ASSERT_EQ(storage.cookies().size(), 1u);
  EXPECT_EQ(storage.cookies()[0].name(), "kept");
  EXPECT_TRUE(ASIHTTPRequest::sessionCookies().empty());
  storage.resetForTesting();
}

std::shared_ptr<const Value::Dictionary> credentials(const char* user, const char* password) {
  // Each call makes a new dictionary object, which matters because the store compares dictionaries
  // as objects, not by content.
  auto dict = std::make_shared<Value::Dictionary>();
  dict->set(kCFHTTPAuthenticationUsername, user);
  dict->set(kCFHTTPAuthenticationPassword, password);
  return dict;
}

ASICredentialRecord serverRecord(const char* address, const char* user,
                                 std::optional<std::string> realm = std::nullopt) {
  // Every record uses password "pw" and scheme Basic; realm is optional.
  ASICredentialRecord record;
  record.credentials = credentials(user, "pw");
  record.url = url(address);
  record.authenticationRealm = std::move(realm);
  record.authenticationScheme = "Basic";
  return record;
}

std::string userOf(const std::optional<ASICredentialRecord>& record) {
  // "(none)" when no record was found, so each assertion compares plain strings.
  if (!record) return "(none)";
  return (*record->credentials)[kCFHTTPAuthenticationUsername].stringValue();
}

class SessionCredentialsTest : public ::testing::Test {
 protected:
  // The store is process-wide, so it is cleared before and after each test.
  void SetUp() override { ASIHTTPRequest::clearSession(); }
  void TearDown() override { ASIHTTPRequest::clearSession(); }
};

TEST_F(SessionCredentialsTest, ExactURLBeforeTheFirstCloseMatch) {
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test:8080/other", "close1"));
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test:8080/other2", "close2"));
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test:8080/file", "exact"));
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("https://h.test:8080/file2", "otherScheme"));

  // The exact URL wins even though it was stored third. Otherwise the first stored record with the
  // same scheme, host and port wins, so close1 beats close2. The https record never matches an
  // http request, and a URL with no port finds no record stored on 8080.
  auto request = ASIHTTPRequest::requestWithURL(url("http://h.test:8080/file"));
  EXPECT_EQ(userOf(request->findSessionAuthenticationCredentials()), "exact");
  auto near = ASIHTTPRequest::requestWithURL(url("http://h.test:8080/elsewhere"));
  EXPECT_EQ(userOf(near->findSessionAuthenticationCredentials()), "close1");
  auto noPort = ASIHTTPRequest::requestWithURL(url("http://h.test/elsewhere"));
  EXPECT_EQ(userOf(noPort->findSessionAuthenticationCredentials()), "(none)");
}

TEST_F(SessionCredentialsTest, RealmAndUserFilters) {
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test/a", "inRealmA", "A"));
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test/b", "inRealmB", "B"));
  auto request = ASIHTTPRequest::requestWithURL(url("http://h.test/c"));
  // The realm narrows the choice to B's record; a username with a different password excludes it,
  // and once the password matches the record's "pw" it is found again.
  request->authenticationRealm = "B";
  EXPECT_EQ(userOf(request->findSessionAuthenticationCredentials()), "inRealmB");
  request->username = "inRealmB";
  request->password = "wrong";
  EXPECT_EQ(userOf(request->findSessionAuthenticationCredentials()), "(none)");
  request->password = "pw";
  EXPECT_EQ(userOf(request->findSessionAuthenticationCredentials()), "inRealmB");
}

TEST_F(SessionCredentialsTest, RecordsAreKeptByCredentialsIdentity) {
  ASICredentialRecord first = serverRecord("http://h.test/a", "u");
  // Copies of first share its credentials pointer, which is how the later store of first is
  // recognised as the same record.
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(first);
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(
      serverRecord("http://h.test/b", "v"));
  // The same dictionary again replaces the record and moves it to the end.
  first.authenticationRealm = "R";
  ASIHTTPRequest::storeAuthenticationCredentialsInSessionStore(first);
  auto store = ASIHTTPRequest::sessionCredentialsStore();
  ASSERT_EQ(store.size(), 2u);
  // Two records remain, with the updated one last.
  EXPECT_EQ(store[1].authenticationRealm, "R");
  // An equal dictionary that is another object removes nothing.
  ASIHTTPRequest::removeAuthenticationCredentialsFromSessionStore(credentials("u", "pw"));
  EXPECT_EQ(ASIHTTPRequest::sessionCredentialsStore().size(), 2u);
  ASIHTTPRequest::removeAuthenticationCredentialsFromSessionStore(first.credentials);
  EXPECT_EQ(ASIHTTPRequest::sessionCredentialsStore().size(), 1u);
}

TEST_F(SessionCredentialsTest, ProxyRecordsMatchHostAndPort) {
  ASICredentialRecord record;
  record.credentials = credentials("p", "q");
  record.host = "proxy.test";
  record.port = 3128;
  // Proxy records are matched on host and port: the same host on 8080 misses, on 3128 it hits.
  ASIHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(record);
  auto request = ASIHTTPRequest::requestWithURL(url("http://h.test/"));
  request->proxyHost = "proxy.test";
  request->proxyPort = 8080;
  EXPECT_FALSE(request->findSessionProxyAuthenticationCredentials());
  request->proxyPort = 3128;
  EXPECT_TRUE(request->findSessionProxyAuthenticationCredentials());
}

TEST(ASIHTTPRequestServicesTest, SavedCredentialsInThePlatformStore) {
  test::TempSandbox sandbox;
  // Server entries are keyed by host, port, protocol and realm, so an http lookup misses the https
  // entry; the proxy lookup finds its entry even with a protocol of "ignored".
  ASIHTTPRequest::saveCredentialsForHostPortProtocolRealm(
      {"ann", "pw", NSURLCredentialPersistencePermanent}, "h.test", 443, "https", "realm");
  ASIHTTPRequest::saveCredentialsForProxyPortRealm(
      {"px", "pw", NSURLCredentialPersistenceForSession}, "h.test", 443, "realm");
  auto server =
      ASIHTTPRequest::savedCredentialsForHostPortProtocolRealm("h.test", 443, "https", "realm");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->user(), "ann");
  auto proxy =
      ASIHTTPRequest::savedCredentialsForProxyPortProtocolRealm("h.test", 443, "ignored", "realm");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->user(), "px");
  EXPECT_FALSE(
      ASIHTTPRequest::savedCredentialsForHostPortProtocolRealm("h.test", 443, "http", "realm"));
  ASIHTTPRequest::removeCredentialsForHostPortProtocolRealm("h.test", 443, "https", "realm");
  ASIHTTPRequest::removeCredentialsForProxyPortRealm("h.test", 443, "realm");
  EXPECT_FALSE(
      ASIHTTPRequest::savedCredentialsForHostPortProtocolRealm("h.test", 443, "https", "realm"));
  EXPECT_FALSE(
      ASIHTTPRequest::savedCredentialsForProxyPortProtocolRealm("h.test", 443, "", "realm"));
  // The shared credential storage is reset so the entries can't reach other tests.
  NSURLCredentialStorage::sharedCredentialStorage().resetForTesting();
}

TEST(ASIHTTPRequestServicesTest, PropertyDefaultsAndSetterSideEffects) {
  // The default timeout is read when the request is made: 12.5 is set, the request created, the
  // default put back to 10, and the request still holds 12.5.
  ASIHTTPRequest::setDefaultTimeOutSeconds(12.5);
  auto request = ASIHTTPRequest::requestWithURL(url("http://h.test/a"));
  ASIHTTPRequest::setDefaultTimeOutSeconds(10);
  EXPECT_EQ(request->timeOutSeconds, 12.5);
  EXPECT_EQ(request->requestMethod(), "GET");
  EXPECT_EQ(request->defaultResponseEncoding, NSISOLatin1StringEncoding);
  EXPECT_TRUE(request->shouldAttemptPersistentConnection);
  EXPECT_EQ(request->persistentConnectionTimeoutSeconds, 60.0);
  EXPECT_TRUE(request->allowCompressedResponse);
  EXPECT_TRUE(request->shouldWaitToInflateCompressedResponses);
  EXPECT_TRUE(request->validatesSecureCertificate);
  EXPECT_TRUE(request->shouldRedirect);
  EXPECT_TRUE(request->useCookiePersistence);
  EXPECT_TRUE(request->useSessionPersistence);
  EXPECT_TRUE(request->shouldPresentProxyAuthenticationDialog);
  EXPECT_FALSE(request->shouldPresentAuthenticationDialog);
  EXPECT_EQ(request->didFinishSelector, ASISelector::requestFinished);

  // Changing the method to PUT clears shouldAttemptPersistentConnection.
  request->setRequestMethod("PUT");
  EXPECT_FALSE(request->shouldAttemptPersistentConnection);
  request->shouldAttemptPersistentConnection = true;  // callers that want reuse set it back
  request->setRequestMethod("PUT");                   // the same method changes nothing
  EXPECT_TRUE(request->shouldAttemptPersistentConnection);
  request->postBody = DataFromString("x");
  request->setRequestMethod("DELETE");  // a body is present
  EXPECT_FALSE(request->shouldAttemptPersistentConnection);

  // setURL replaces the request's URL, and url() returns the new one.
  request->setURL(url("http://h.test/b"));
  EXPECT_EQ(request->url()->absoluteString(), "http://h.test/b");
}

TEST(ASIHTTPRequestServicesTest, CopiesCarryTheSettings) {
  auto request = ASIHTTPRequest::requestWithURL(url("http://h.test/a"));
  request->setRequestMethod("POST");
  request->addRequestHeader("X-One", "1");
  request->tag = 7;
  request->userInfo.set("k", "v");
  request->timeOutSeconds = 3;
  request->numberOfTimesToRetryOnTimeout = 2;
  request->validatesSecureCertificate = false;
  request->username = "u";
  request->didFinishSelector = ASISelector::requestFailed;
  // Set after the method so that setRequestMethod can't have cleared it before copying.
  request->shouldAttemptPersistentConnection = true;

  // The copy must carry every setting made above, including the finish selector and the
  // persistent-connection flag.
  auto copy = request->copyWithZone();
  EXPECT_EQ(copy->url(), request->url());
  EXPECT_EQ(copy->requestMethod(), "POST");
  EXPECT_EQ(copy->requestHeaders.value("X-One"), "1");
  EXPECT_EQ(copy->tag, 7);
  EXPECT_EQ(copy->userInfo["k"].stringValue(), "v");
  EXPECT_EQ(copy->timeOutSeconds, 3);
  EXPECT_EQ(copy->numberOfTimesToRetryOnTimeout, 2);
  EXPECT_FALSE(copy->validatesSecureCertificate);
  EXPECT_EQ(copy->username, "u");
  EXPECT_EQ(copy->didFinishSelector, ASISelector::requestFailed);
  EXPECT_TRUE(copy->shouldAttemptPersistentConnection);

  // HEADRequest builds a HEAD request that copies the headers and keeps a weak link back to this
  // request in mainRequest.
  auto head = request->HEADRequest();
  EXPECT_EQ(head->requestMethod(), "HEAD");
  EXPECT_EQ(head->mainRequest.lock(), request);
  EXPECT_EQ(head->requestHeaders.value("X-One"), "1");
  EXPECT_EQ(head->tag, 0);  // not among the HEAD request's copied settings
}

}  // namespace
}  // namespace lumra
