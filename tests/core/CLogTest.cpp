/*
 * Tests the tab-separated line a CLog record writes: which app, device, network, sign-in and
 * request facts fill its fields and in what order, which are quoted, how tabs and line breaks
 * inside values are escaped, how credentials in a request URL or form text are masked, the timing
 * helpers, and how a usage event reaches a log file as one line. The fixture resets the app
 * delegate, the device and the shared client IP when built and again when destroyed, so facts set
 * by one test do not carry into the next; flags set on network_ decide the network field.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/LumraReport.h"
#include "core/Static.h"
#include "foundation/Hardware.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/LumraLogFormatter.h"
#include "platform/Foundation/Clock.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/FakeReachabilityProvider.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Splits on every tab and keeps empty fields, so a line with n tabs gives n + 1 fields and a
// trailing tab would show as an extra empty one; for example "a", tab, tab, "b" gives a, empty, b.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class CLogTest : public test::LoggingTest {
 protected:
  CLogTest() {
    AppDelegate::resetSharedAppDelegateForTesting();
    UIDevice::resetForTesting();
    CLog::setSharedClientIp(std::nullopt);
  }
  ~CLogTest() override {
    CLog::setSharedClientIp(std::nullopt);
    UIDevice::resetForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
  }

  // Sets the IDs carried in fields 9 and 10; the access token is set so a later check can show it
  // never reaches the line.
  static void signIn() {
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.setUserID("1234567");
    app.setAccessToken("token-abc");
    app.setMurmoUserID("998877");
  }

  test::TempSandbox sandbox_;
  test::FakeReachability network_;
};

// A signed-out record with nothing measured: the network field is "no", every request field is
// "-", and the custom type, action name and the action's own value end the line at 23 fields.
// Version strings, OS, platform and UUID are quoted, the build number is not.
TEST_F(CLogTest, SignedOutEventWithoutRequestFacts) {
  CLog record;
  record.customType = "user_event";
  record.customActions.set("global_tab_lumra", Value("-"));
  std::vector<std::string> expected = {
      "1",
      "482057",
      Quoted(*Static::infoValueForKey("CFBundleShortVersionString").string()),
      *Static::infoValueForKey("CFBundleVersion").string(),
      Quoted("iPhone OS 6.1"),
      Quoted(Hardware::platformString()),
      Quoted(Static::generateUuid()),
      "no",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "-",
      "user_event",
      "global_tab_lumra",
      "-",
  };
  EXPECT_EQ(Fields(record.description()), expected);
}

// With a request set and no custom action the line stops at 21 fields: indices 12 to 18 are
// written bare, method with URL (11) and elapsed time (19) are quoted, and an unset custom type
// (20) is "-".
TEST_F(CLogTest, LiveFactsAndRequestFieldsAsTheTableWrites) {
  signIn();
  CLog::setSharedClientIp("10.2.3.4");
  UIDevice::currentDevice().setSystemVersion("7.0");
  network_->setFlagsForTarget(
      "169.254.0.0", kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect);
  CLog record;
  record.setHttpMethod("GET", "https://api.example/2/list");
  record.httpResponseStatusCode = "200";
  record.apiErroeCode = "0";
  record.clientErrorCode = "-1001";
  record.httpBytesUp = "12";
  record.httpBytesDown = "3456";
  record.httpTimeRequest = "10.5";
  record.httpTimeResponse = "20.25";
  record.elapsed = "30.750000";
  std::vector<std::string> fields = Fields(record.description());
  ASSERT_EQ(fields.size(), 21u) << "no custom action: the line ends after field 21";
  EXPECT_EQ(fields[4], Quoted("iPhone OS 7.0"));
  EXPECT_EQ(fields[7], "wifi");
  EXPECT_EQ(fields[8], Quoted("10.2.3.4"));
  EXPECT_EQ(fields[9], "1234567");
  EXPECT_EQ(fields[10], "998877");
  EXPECT_EQ(fields[11], Quoted("GET https://api.example/2/list"));
  std::vector<std::string> plain(fields.begin() + 12, fields.begin() + 19);
  EXPECT_EQ(plain, (std::vector<std::string>{"200", "0", "-1001", "12", "3456", "10.5", "20.25"}));
  EXPECT_EQ(fields[19], Quoted("30.750000"));
  EXPECT_EQ(fields[20], "-");
  EXPECT_NE(record.description().back(), '\t');
}

// The cases show the order of the checks: a reachable and direct local link gives wifi; otherwise
// any reachable internet route gives 3g, with or without the WWAN flag; a local link that is
// reachable but not direct, with no internet, gives no.
TEST_F(CLogTest, NetworkEnvironment) {
  struct Case {
    SCNetworkReachabilityFlags wifi;
    SCNetworkReachabilityFlags internet;
    const char* netEnv;
  };
  const SCNetworkReachabilityFlags reachable = kSCNetworkReachabilityFlagsReachable;
  const Case cases[] = {
      {reachable | kSCNetworkReachabilityFlagsIsDirect, reachable, "wifi"},
      {0, reachable | kSCNetworkReachabilityFlagsIsWWAN, "3g"},
      {0, reachable, "3g"},
      {reachable, 0, "no"},  // a reachable link that is not local Wi-Fi
      {0, 0, "no"},
  };
  for (const Case& c : cases) {
    network_->setFlagsForTarget("169.254.0.0", c.wifi);
    network_->setFlagsForTarget("0.0.0.0", c.internet);
    EXPECT_EQ(CLog::netEnv(), c.netEnv);
    EXPECT_EQ(Fields(CLog().description())[7], c.netEnv);
  }
}

// Tabs, carriage returns and newlines come out as backslash escapes, so no value can add a field
// or split the line, and the custom action's value is escaped like the rest, keeping 23 fields; a
// double quote inside a quoted field stays as it is.
TEST_F(CLogTest, ValuesCannotAddFieldsOrLines) {
  UIDevice::currentDevice().setSystemName("evil\tOS\r\n");
  CLog::setSharedClientIp("1.2.3.4\t\"5.6.7.8\"");
  CLog record;
  record.customType = "user\nevent";
  record.customActions.set("lumra_search", Value("cats\tdogs\nfish"));
  std::string line = record.description();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  std::vector<std::string> fields = Fields(line);
  ASSERT_EQ(fields.size(), 23u);
  EXPECT_EQ(fields[4], Quoted("evil\\tOS\\r\\n 6.1"));
  EXPECT_EQ(fields[8], Quoted("1.2.3.4\\t\"5.6.7.8\""));
  EXPECT_EQ(fields[20], "user\\nevent");
  EXPECT_EQ(fields[22], "cats\\tdogs\\nfish");
}

// Values of credential-named query parameters, matched regardless of case, become ***, and so does
// a password in the userinfo; a parameter merely named tokens, userinfo without a password, an @
// in the path or a value, and the fragment are left alone.
TEST_F(CLogTest, NoCredentialInTheRequestUrl) {
  struct Case {
    const char* url;
    const char* written;
  };
  const Case cases[] = {
      {"https://h/2/a?access_token=T0K&path=%2Fx", "GET https://h/2/a?access_token=***&path=%2Fx"},
      {"https://h/a?x=1&Password=pw&client_secret=s#frag",
       "GET https://h/a?x=1&Password=***&client_secret=***#frag"},
      {"https://user:pw@h/a?refresh_token=r", "GET https://user:***@h/a?refresh_token=***"},
      {"https://user@h/a?tokens", "GET https://user@h/a?tokens"},
      {"https://h/path@x/a?mail=a@b", "GET https://h/path@x/a?mail=a@b"},
  };
  for (const Case& c : cases) {
    CLog record;
    record.setHttpMethod("GET", c.url);
    EXPECT_EQ(Fields(record.description())[11], Quoted(c.written)) << c.url;
  }
}

// Every credential the app puts into a query or a form body, by the name it is sent under, and
// names that only look alike: the log line's URL field and the report record's texts keep the
// values of the first in the dark and the second in the clear.
TEST_F(CLogTest, NoSecretParameterOfTheAppInTheClear) {
  const char* secrets[] = {
      "token",          // disk API calls, the Wi-Fi offer's file requests
      "access_token",   // microblog calls
      "refresh_token",  // microblog token refresh
      "client_secret",  // microblog token requests
      "code",           // microblog authorisation code
      "password",       // account sign-in
      "passwd",         // account sign-in, older form
      "sign",           // signed disk API calls
      "ssig",           // log upload
      "signature",      // upload post, report uploads
      "upload_key",     // large-upload session
      "key",            // small-upload post
      "device_key",     // push registration
      "switchToken",    // push user switch
  };
  for (const char* name : secrets) {
    const std::string secret = std::string("S3cr3t-") + name;
    const std::string pair = std::string(name) + "=" + secret;
    CLog record;
    // The secret sits between two other parameters, checking that masking stops at the next & and
    // leaves its neighbours and their encoding intact.
    record.setHttpMethod("POST", "https://h/a?m=file&" + pair + "&path=%2Fx");
    EXPECT_EQ(Fields(record.description())[11],
              Quoted("POST https://h/a?m=file&" + std::string(name) + "=***&path=%2Fx"))
        << name;
    // redactSecrets applies the same masking to form-body text and must leave no copy of the
    // value.
    const std::string content = LumraReport::redactSecrets("dir_id=1&" + pair);
    EXPECT_EQ(content.find(secret), std::string::npos) << name;
    EXPECT_EQ(content, "dir_id=1&" + std::string(name) + "=***");
  }
  // Names that contain or end in a secret's name, such as keyword or appkey, must pass unchanged,
  // so only the whole name counts.
  for (const char* name : {"keyword", "err_code", "appkey", "dir_id"}) {
    const std::string pair = std::string(name) + "=plain";
    CLog record;
    record.setHttpMethod("GET", "https://h/a?" + pair);
    EXPECT_EQ(Fields(record.description())[11], Quoted("GET https://h/a?" + pair)) << name;
    EXPECT_EQ(LumraReport::redactSecrets(pair), pair) << name;
  }
}

TEST_F(CLogTest, MeasurementAndMethodHelpers) {
  auto clock = std::make_shared<VirtualClock>(1'800'000'000.0);
  Clock::setShared(clock);
  CLog record;
  record.stopRecordTime();
  EXPECT_FALSE(record.elapsed) << "nothing runs yet";
  record.startRecordTime();
  EXPECT_EQ(record.timePassedMs, 1'800'000'000.0);
  clock->advance(1.5);
  record.stopRecordTime();
  Clock::setShared(nullptr);
  EXPECT_EQ(record.elapsed, "1500.000000");
  EXPECT_EQ(record.timePassedMs, 0);

  record.setHttpMethod(std::nullopt, "https://h/");
  record.setHttpMethod("GET", std::nullopt);
  EXPECT_FALSE(record.httpMethodAndUrl);
  record.setHttpMethod("POST", "https://h/");
  EXPECT_EQ(record.httpMethodAndUrl, "POST https://h/");
}

// A usage event goes through DDLog to a file logger with the app's formatter, and each must be one
// line: a bracketed timestamp and a tab, then 23 fields with user_event as custom type, the event
// name as action and its value, or "-" without one.
TEST_F(CLogTest, UsageEventReachesTheFileAsOneLine) {
  signIn();
  test::TempDir dir;
  auto logger =
      std::make_shared<DDFileLogger>(std::make_shared<DDLogFileManagerDefault>(dir.file("Logs")));
  logger->setLogFormatter(std::make_shared<LumraLogFormatter>());
  DDLog::addLogger(logger);
  CLog::logUsageEvent("upload_view_duration", "12.500000");
  CLog::logUsageEvent("app_launched");
  // Waits until the queued messages are written, so the file can be read.
  DDLog::flushLog();
  std::vector<std::string> files = test::ListDir(dir.file("Logs"));
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> lines = test::SplitLines(test::ReadFile(dir.file("Logs/" + files[0])));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    ASSERT_GT(line.size(), 30u);
    // "[dd/MMM/yyyy:HH:mm:ss +zzzz]" then a tab.
    EXPECT_EQ(line[0], '[');
    // The timestamp is 28 characters, so its closing bracket sits at index 27, the tab at 28 and
    // the fields start at 29.
    EXPECT_EQ(line.substr(27, 2), "]\t");
  }
  std::vector<std::string> first = Fields(lines[0].substr(29));
  ASSERT_EQ(first.size(), 23u);
  EXPECT_EQ(first[9], "1234567");
  EXPECT_EQ(first[20], "user_event");
  EXPECT_EQ(first[21], "upload_view_duration");
  EXPECT_EQ(first[22], "12.500000");
  std::vector<std::string> second = Fields(lines[1].substr(29));
  ASSERT_EQ(second.size(), 23u);
  EXPECT_EQ(second[21], "app_launched");
  EXPECT_EQ(second[22], "-");
  // The access token set by signIn must not reach the file.
  EXPECT_EQ(lines[0].find("token-abc"), std::string::npos);
}

}  // namespace
}  // namespace lumra
