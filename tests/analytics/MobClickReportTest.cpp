/*
 * Tests the analytics agent end to end against a devservice on loopback. SetUp resets the agent,
 * starts the service with the analytics endpoints module, and points the primary and fallback
 * report URL settings at it or at an unreachable loopback port. Notifications posted through the
 * default center drive the agent, and waiting until it is idle after each one makes every upload
 * finish before the recorded reports are read. The report header and body, the lastPostDate user
 * default and whether the pending file exists show what was sent, what was acknowledged and what
 * was kept for later. One test runs this binary again without network, so a session is recorded
 * offline and then sent at the next start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/MobClickOpenUDID.h"
#include "analytics/UMANUtil.h"
#include "analytics/installAnalytics.h"
#include "core/ShellServices.h"
#include "devservice/AnalyticsEndpoints.h"
#include "devservice/DevService.h"
#include "foundation/Hardware.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// App key given to the agent; the report header carries it as appkey, and its MD5 ends the SDK
// header.
constexpr const char* kKey = "7c1e9a05b3d2f6487e0a9c31";

// Posts with the shared application as sender, then waits for the agent's work to drain, so any
// report the notification causes is already recorded when the caller reads analytics->reports().
void post(const char* name) {
  NSNotificationCenter::defaultCenter().postNotificationName(name,
                                                             &UIApplication::sharedApplication());
  MobClickInternal::waitUntilIdle();
}

// Collects the keys into a set so a test can compare the exact key set in any order.
std::set<std::string> keysOf(const Value::Dictionary& d) {
  std::set<std::string> keys;
  for (const auto& entry : d) keys.insert(entry.key);
  return keys;
}

// Size of the array under `list` in a report body; a missing or non-array entry counts as 0, so
// the comparison fails plainly instead of dereferencing null.
std::size_t countOf(const Value::Dictionary& body, const char* list) {
  const Value::Array* records = body[list].array();
  return records ? records->size() : 0;
}

// The agent started by the shell's slot, reporting to a devservice on loopback; the simulator
// rule makes the access type "WiFi" whatever interfaces the machine has.
class MobClickReportTest : public ::testing::Test {
 protected:
  // Resetting before the service starts keeps an earlier test's agent and identifier state out of
  // this one; start must succeed before httpsUrl gives an address. The fallback points at port 1,
  // so in the default setup only the primary can acknowledge a report.
  void SetUp() override {
    MobClick::resetForTesting();
    MobClickOpenUDID::resetForTesting();
    service.addModule(analytics);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kAnalyticsReportURLSetting.name, service.httpsUrl("/app_logs"));
    Settings::setOverride(kAnalyticsFallbackReportURLSetting.name, "https://127.0.0.1:1/app_logs");
    Settings::setOverride(kDeviceModelIdentifier.name, "x86_64");
    // 320 x 480 points at scale 2 is 640 x 960 pixels, which the header reports as "960 x 640".
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 480));
    UIScreen::mainScreen()->setScale(2);
  }
  // Clearing the defaults removes lastPostDate, and resetting the shell services drops the
  // analytics slot that start() installed, so each test begins unacknowledged and unstarted.
  void TearDown() override {
    MobClick::resetForTesting();
    MobClickOpenUDID::resetForTesting();
    UIScreen::mainScreen()->setScale(1);
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
    ShellServices::resetForTesting();
  }
  // The slot must be installed before startWithAppkey, because the shared services start the agent
  // through it.
  void start() {
    installAnalytics(ShellServices::shared());
    ShellServices::shared().startWithAppkey(kKey);
  }
  // The pending file holds records that were not sent or not acknowledged; its existence is the
  // test's view of what the agent kept.
  bool pendingFileExists() const {
    return std::filesystem::exists(MobClickInternal::pendingFilePath());
  }
  // Activates the agent with the service holding its answer: by the time the report arrives,
  // the launch marking has read and deleted the pending file. The one report then carries
  // `launches` and `terminates`.
  void expectOneReportReadingThePendingFileFirst(std::size_t launches, std::size_t terminates) {
    // The stalled reply holds the upload at the service, so the file can be checked at a point
    // after the launch marking but before any acknowledgement.
    service.scriptNextReply("/app_logs", DevFault::stall());
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIApplicationDidBecomeActiveNotification, &UIApplication::sharedApplication());
    // Asserts that the request reached the service and is being held within the 30 passed as the
    // wait limit.
    ASSERT_TRUE(service.waitUntil([this] { return service.stalledCount() == 1; }, 30));
    // The file is already gone while the upload is in flight, which shows that the launch marking
    // deletes it after reading and does not wait for the reply.
    EXPECT_FALSE(pendingFileExists());
    service.releaseStalls();
    // Releasing lets the reply through; waiting until idle makes the agent handle the
    // acknowledgement before the reports are counted.
    MobClickInternal::waitUntilIdle();
    std::vector<AnalyticsEndpoints::Report> reports = analytics->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(countOf(reports[0].body, "launch"), launches);
    EXPECT_EQ(countOf(reports[0].body, "terminate"), terminates);
    // After the acknowledgement the merged records are not written back.
    EXPECT_FALSE(pendingFileExists());
  }

  // Members are built in this order and destroyed in reverse, so the sandbox outlives the service
  // and the endpoints.
  test::TempSandbox sandbox;
  // Shared with the service through addModule; the test keeps its own handle to read the received
  // reports and rejections.
  std::shared_ptr<AnalyticsEndpoints> analytics = std::make_shared<AnalyticsEndpoints>();
  DevService service;
};

TEST_F(MobClickReportTest, EachActivationSendsOneReportAndASessionEndSendsNone) {
  start();
  post(UIApplicationDidBecomeActiveNotification);

  std::vector<AnalyticsEndpoints::Report> reports = analytics->reports();
  // On failure, prints what the endpoints rejected, which explains a missing report.
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(analytics->rejections());
  const AnalyticsEndpoints::Report& first = reports[0];
  EXPECT_EQ(
      keysOf(first.header),
      (std::set<std::string>{
          "appkey",      "channel",      "sdk_type",     "os",      "os_version", "sdk_version",
          "app_version", "sv",           "device_model", "mc",      "device_id",  "idmd5",
          "oid",         "resolution",   "access",       "carrier", "country",    "timezone",
          "language",    "package_name", "display_name"}));
  EXPECT_EQ(first.header["appkey"], Value(kKey));
  EXPECT_EQ(first.header["channel"], Value("App Store"));
  EXPECT_EQ(first.header["sdk_version"], Value("2.1.1.UDID"));
  EXPECT_EQ(first.header["resolution"], Value("960 x 640"));
  EXPECT_EQ(first.header["access"], Value("WiFi"));
  // mc and carrier are sent as empty strings rather than left out.
  EXPECT_EQ(first.header["mc"], Value(""));
  EXPECT_EQ(first.header["carrier"], Value(""));
  EXPECT_EQ(first.header["device_id"], Value(UMANUtil::deviceIDString()));
  EXPECT_EQ(first.header["idmd5"], Value(UMANUtil::md5Value(UMANUtil::deviceIDString())));
  // The oid is a 40-character string; only its length is fixed here.
  EXPECT_EQ(first.header["oid"].string()->size(), 40u);
  EXPECT_EQ(first.header["app_version"], Value("230"));
  EXPECT_EQ(first.header["sv"], Value("2.3.0"));
  EXPECT_EQ(first.header["display_name"], Value("Lumra Disk"));
  EXPECT_EQ(first.header["package_name"], Value("com.yaxo.lumra"));
  // The SDK header joins the SDK version, the display name with its space encoded as %20, the app
  // version, the device model and the OS version, then the MD5 of the key.
  EXPECT_EQ(first.sdkHeader,
            "iOS/2.1.1.UDID Lumra%20Disk/230 x86_64/6.1 " + UMANUtil::md5Value(kKey));
  // Only a launch so far: the body has that one key.
  EXPECT_EQ(keysOf(first.body), std::set<std::string>{"launch"});
  EXPECT_EQ(first.body["launch"][0]["session_id"], Value(MobClick::sessionID()));
  // lastPostDate is written only after an acknowledged report.
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->stringForKey("lastPostDate"));

  // The session end sends nothing; its terminate record waits in the pending file.
  post(UIApplicationWillResignActiveNotification);
  EXPECT_EQ(analytics->reports().size(), 1u);
  EXPECT_TRUE(pendingFileExists());
  // A second stop without a session records nothing.
  post(UIApplicationWillTerminateNotification);

  // A new activation sends the terminate record from the pending file together with the new
  // launch, and deletes the file.
  post(UIApplicationDidBecomeActiveNotification);
  reports = analytics->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(countOf(reports[1].body, "launch"), 1u);  // the first was acknowledged
  EXPECT_EQ(countOf(reports[1].body, "terminate"), 1u);
  EXPECT_FALSE(pendingFileExists());
}

TEST_F(MobClickReportTest, OnlyTheExactSuccessTextAcknowledges) {
  // The status is 200, but the body differs from the text the agent accepts, so this report does
  // not count as acknowledged.
  analytics->queueReply({200, "{\"success\":\"ok\"}"});
  start();
  post(UIApplicationDidBecomeActiveNotification);
  ASSERT_EQ(analytics->reports().size(), 1u);
  // Without an acknowledgement there is no lastPostDate.
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->stringForKey("lastPostDate"));

  // Not acknowledged, so kept: the next activation sends both launches.
  post(UIApplicationWillResignActiveNotification);
  post(UIApplicationDidBecomeActiveNotification);
  std::vector<AnalyticsEndpoints::Report> reports = analytics->reports();
  ASSERT_EQ(reports.size(), 2u);
  // Two launches: the unacknowledged one kept from the first activation, plus the new one.
  EXPECT_EQ(countOf(reports[1].body, "launch"), 2u);
  EXPECT_EQ(countOf(reports[1].body, "terminate"), 1u);
}

TEST_F(MobClickReportTest, ADeadPrimaryFallsBackToTheSecondEndpoint) {
  // The primary is the dead port and the service is the fallback, the reverse of SetUp.
  Settings::setOverride(kAnalyticsReportURLSetting.name, "https://127.0.0.1:1/app_logs");
  Settings::setOverride(kAnalyticsFallbackReportURLSetting.name, service.httpsUrl("/app_logs"));
  start();
  post(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(analytics->reports().size(), 1u);
  // The fallback's reply acknowledges just as the primary's would.
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->stringForKey("lastPostDate"));
}

TEST_F(MobClickReportTest, ASessionEndMergesIntoAPendingFileItFinds) {
  // Another session's records wait in the file already.
  Value::Dictionary old{
      {"date", Value("2026-12-12")}, {"time", Value("09:00:00")}, {"session_id", Value("OLD")}};
  const std::string path = MobClickInternal::pendingFilePath();
  // The sandbox may not have the directory yet; the file is written as an XML plist shaped like
  // the agent's own: body, then terminate, then an array of records.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(
      Value(Value::Dictionary{
          {"body", Value(Value::Dictionary{{"terminate", Value(Value::Array{Value(old)})}})}}),
      path, NSPropertyListXMLFormat_v1_0, true));
  // The service is down for this session.
  Settings::setOverride(kAnalyticsReportURLSetting.name, "https://127.0.0.1:1/app_logs");

  start();
  post(UIApplicationDidBecomeActiveNotification);
  // The launch marking read the file and deleted it; the session end writes it anew, merged.
  post(UIApplicationWillResignActiveNotification);
  ASSERT_TRUE(pendingFileExists());
  std::optional<Value> saved = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["body"]["launch"].array()->size(), 1u);
  // The old terminate comes first and this session's is appended; the single launch is this
  // session's.
  ASSERT_EQ((*saved)["body"]["terminate"].array()->size(), 2u);
  EXPECT_EQ((*saved)["body"]["terminate"][0], Value(old));

  // The next start with the service up sends everything, the file gone before the upload.
  Settings::setOverride(kAnalyticsReportURLSetting.name, service.httpsUrl("/app_logs"));
  // Two launches (the kept one and the new one) and two terminates (the old one and the kept one).
  expectOneReportReadingThePendingFileFirst(2, 2);
}

TEST_F(MobClickReportTest, AnUnreadablePendingFileCountsAsEmptyAndGoes) {
  const std::string path = MobClickInternal::pendingFilePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Truncated plist text that does not parse.
  test::writeTextFile(path, "<plist><dict><key>body</key>");
  start();
  post(UIApplicationDidBecomeActiveNotification);
  std::vector<AnalyticsEndpoints::Report> reports = analytics->reports();
  ASSERT_EQ(reports.size(), 1u);
  // The unreadable file adds no records and is still deleted.
  EXPECT_EQ(keysOf(reports[0].body), std::set<std::string>{"launch"});
  EXPECT_FALSE(pendingFileExists());
}

// Environment variable that carries the parent's home directory; it is set only when the parent
// runs this binary as a child.
constexpr const char* kOfflineHome = "LUMRA_OFFLINE_HOME";

// A session on a device without network: this test binary run again in a network namespace of
// its own (only a loopback that is down), in the parent's sandbox.
TEST(MobClickOfflineChild, RecordsASession) {
  const char* home = std::getenv(kOfflineHome);
  // In an ordinary run the variable is absent, so this test only skips.
  if (!home) GTEST_SKIP() << "runs only as the offline child of the pending-file test";
  // Uses the parent's home, so the pending file lands where the parent reads it.
  NSSetHomeDirectory(home);
  // With no interface up, the access string is empty.
  ASSERT_EQ(UMANUtil::accessString(), "");
  MobClick::startWithAppkey(kKey);
  post(UIApplicationDidBecomeActiveNotification);
  post(UIApplicationWillResignActiveNotification);
  MobClickInternal::waitUntilIdle();
  // Nothing could be sent, so the session's records were saved to the pending file.
  EXPECT_TRUE(std::filesystem::exists(MobClickInternal::pendingFilePath()));
}

TEST_F(MobClickReportTest, ASessionWithoutNetworkIsSentAtTheNextStartWithNetwork) {
  // /proc/self/exe gives this binary's own path, so the child runs the same tests.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // unshare -n gives the child a network namespace of its own; 2>&1 puts unshare's error text into
  // the output, and the run is given 60 seconds.
  test::CommandResult child =
      test::runCommand(std::string(kOfflineHome) + "='" + NSHomeDirectory() + "' unshare -n '" +
                           self + "' --gtest_filter=MobClickOfflineChild.RecordsASession 2>&1",
                       std::chrono::seconds(60));
  // Where namespaces are not permitted, unshare fails and the test skips rather than failing.
  if (child.output.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no network namespace here: " << child.output;
  }
  ASSERT_EQ(child.status, 0) << child.output;
  ASSERT_TRUE(pendingFileExists());

  start();
  // Two launches (the child's and this one) and one terminate (the child's session end).
  expectOneReportReadingThePendingFileFirst(2, 1);
}

TEST_F(MobClickReportTest, FeedbackIsSentAtOnceAndKeptUntilAcknowledged) {
  start();
  post(UIApplicationDidBecomeActiveNotification);
  ASSERT_EQ(analytics->reports().size(), 1u);
  MobClick::feedback("");  // no content: skipped
  // The service fails the first feedback report: the record waits for the next one.
  analytics->queueReply({500, "busy"});
  MobClick::feedbackWithDictionary({{"UmanFeedbackContent", Value("more space")},
                                    {"UmanFeedbackGender", Value("2")},
                                    {"UmanFeedbackAge", Value("3")}});
  MobClickInternal::waitUntilIdle();
  MobClick::feedbackJobWithDictionary({{"UmanFeedbackContent", Value("thanks")}});
  MobClickInternal::waitUntilIdle();

  std::vector<AnalyticsEndpoints::Report> reports = analytics->reports();
  // Three reports: the launch, the failed feedback report, and the second feedback report carrying
  // both records.
  ASSERT_EQ(reports.size(), 3u);
  ASSERT_EQ(countOf(reports[1].body, "feedback"), 1u);
  const Value& first = reports[1].body["feedback"][0];
  EXPECT_EQ(first["content"], Value("more space"));
  // Gender and age given as strings are sent as numbers.
  EXPECT_EQ(first["gender"], Value(2));
  EXPECT_EQ(first["age"], Value(3));
  EXPECT_EQ(first["session_id"], Value(MobClick::sessionID()));
  ASSERT_EQ(countOf(reports[2].body, "feedback"), 2u);
  EXPECT_EQ(reports[2].body["feedback"][1]["content"], Value("thanks"));
  // A feedback without gender gets 0.
  EXPECT_EQ(reports[2].body["feedback"][1]["gender"], Value(0));
}

}  // namespace
}  // namespace lumra
