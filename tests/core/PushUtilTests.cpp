/*
 * Runs PushUtil against a local HTTPS DevService with a disk module and a push module that records
 * registrations, switches and rejections. It checks the forms and signature PushUtil sends, and
 * that a switch needs a registered device (its gdid stored in user defaults). It also checks the
 * retry count of clearUsers and that unusable answers or a bad certificate leave nothing stored.
 * SetUp resets the shared singletons, then starts the service and points the disk API setting at
 * it. Requests complete asynchronously, so tests pump the main loop with runUntil.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraUtil.h"
#include "core/PushUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/PushEndpoints.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

constexpr const char* kDeviceToken = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
// The account's microblog id and the signature the push service expects for it with the default
// pin: MD5("1234567890Qw7rTb2KxP9mZs4NvC8hLd3FgJ6yRa5E") is
// 34dd18317ea30eb990ea65c38f456694, and its characters 1, 5, 2, 10, 17, 9, 25, 27 give s.
constexpr const char* kMurmoUserID = "1234567890";
constexpr const char* kSignature = "48da0ef5";

// One user whose uid matches signIn and whose murmo_uid matches kMurmoUserID, so issued tokens and
// switches refer to a known account.
Value seed() {
  return *SBJsonParser().objectWithString(
      R"({"users": [{"uid": "10001", "murmo_uid": "1234567890", "account": "demo@lumra.example",
                     "password": "demo1234", "quota": 1024}]})");
}

class PushUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSUserDefaults::resetStandardUserDefaults();
    AppDelegate::resetSharedAppDelegateForTesting();
    PushUtil::resetForTesting();
    UIDevice::resetForTesting();
    service_.addModule(disk_);
    service_.addModule(push_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    // Makes the service's certificate accepted; ServerCertificateIsChecked clears this to see the
    // request fail.
    service_.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service_.httpsUrl("/"));
  }
  void TearDown() override {
    PushUtil::resetForTesting();
    // Held replies are released before stopping so no request is left blocked on the server.
    service_.releaseStalls();
    service_.stop();
    AppDelegate::resetSharedAppDelegateForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }

  static PushUtil& push() { return PushUtil::getInstance(); }
  static std::shared_ptr<NSUserDefaults> defaults() {
    return NSUserDefaults::standardUserDefaults();
  }
  static std::optional<std::string> storedGdid() {
    return defaults()->stringForKey(kPushGdidDefaultsKey);
  }

  void signIn() {
    AppDelegate::Account account;
    account.userID = "10001";
    account.accessToken = disk_->issueToken("10001");
    account.murmoUserID = kMurmoUserID;
    AppDelegate::sharedAppDelegate().setAccount(account);
  }
  static void storeDeviceToken() {
    defaults()->setObject(Value(kDeviceToken), kPushDeviceTokenDefaultsKey);
  }
  // Registers the device with the service and waits until its gdid is stored.
  void registerDevice() {
    storeDeviceToken();
    push().registerPush();
    ASSERT_TRUE(runUntil([] { return storedGdid().has_value(); }));
  }
  // Pumps the main loop until the latest request of PushUtil has been answered (or failed) and
  // PushUtil has seen the outcome.
  static bool waitForLatestRequest() {
    // Returns false at once when PushUtil has no request. The flag is held by shared_ptr because
    // the blocks may still fire after this function has returned on a timeout.
    std::shared_ptr<ASIFormDataRequest> request = push().request;
    if (!request) return false;
    auto done = std::make_shared<bool>(false);
    request->setCompletionBlock([done] { *done = true; });
    request->setFailedBlock([done] { *done = true; });
    return runUntil([done] { return *done; });
  }
  bool waitForSwitches(std::size_t count) {
    // At least, not exactly, because retries and follow-up switches may add more while waiting.
    return runUntil([&] { return push_->switches().size() >= count; });
  }

  test::TempSandbox sandbox_;
  // push_ is built from disk_, and members are initialised in declaration order, so disk_ must
  // stay declared first.
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>(seed());
  std::shared_ptr<PushEndpoints> push_ = std::make_shared<PushEndpoints>(disk_);
  DevService service_;
};

TEST_F(PushUtilTest, RegistrationThenSwitchAreSignedAsTheServiceExpects) {
  registerDevice();
  signIn();
  ASSERT_EQ(push_->registrations().size(), 1u);
  std::map<std::string, std::string> form = push_->registrations()[0];
  EXPECT_EQ(form["app_id"], "17");
  EXPECT_EQ(form["device_serial"], kDeviceToken);
  EXPECT_EQ(form["device_key"], kDeviceToken);
  EXPECT_EQ(form["client_ua"], "iPhone4,1__lumra__2.3.0__iPhone__OS6.1");

  // An absent second uid is sent as "0".
  push().switchUserWithUid1(std::string(kMurmoUserID), std::nullopt);
  ASSERT_TRUE(waitForSwitches(1));
  // gtest only evaluates the streamed message when the check fails, so element 0 is only read when
  // a rejection exists.
  EXPECT_TRUE(push_->rejections().empty()) << push_->rejections()[0];
  PushEndpoints::Switch sw = push_->switches()[0];
  EXPECT_EQ(sw.errorCode, 0);
  EXPECT_EQ(sw.params["s"], kSignature);
  EXPECT_EQ(sw.params["gdid"], *storedGdid());
  EXPECT_EQ(sw.params["uid1"], kMurmoUserID);
  EXPECT_EQ(sw.params["uid2"], "0");
  EXPECT_EQ(sw.params["token"], AppDelegate::sharedAppDelegate().accessToken());
  EXPECT_EQ(sw.params["client_ua"], form["client_ua"]);
  std::optional<PushEndpoints::Device> device = push_->device(*storedGdid());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->uid1, kMurmoUserID);
  EXPECT_EQ(push_->registrations().size(), 1u);  // a known device is not registered again
}

TEST_F(PushUtilTest, SwitchWaitsForTheRegistrationItNeeds) {
  signIn();
  storeDeviceToken();
  // With replies held, the switch starts a registration first, and the switch itself waits until
  // that registration's gdid arrives.
  push_->setHoldReplies(true);
  push().switchUserWithUid1(std::string(kMurmoUserID), std::string("555"));
  ASSERT_TRUE(runUntil([&] { return push_->registrations().size() == 1; }));
  EXPECT_TRUE(push_->switches().empty());
  EXPECT_FALSE(storedGdid());

  push_->setHoldReplies(false);
  service_.releaseStalls();
  ASSERT_TRUE(waitForSwitches(1));
  PushEndpoints::Switch sw = push_->switches()[0];
  EXPECT_EQ(sw.params["uid1"], kMurmoUserID);
  EXPECT_EQ(sw.params["uid2"], "555");
  EXPECT_EQ(sw.params["gdid"], storedGdid().value_or("<none>"));
  EXPECT_TRUE(push_->rejections().empty());
}

TEST_F(PushUtilTest, NothingIsSentWithoutWhatARequestNeeds) {
  // No device token: neither registration nor a switch can start.
  signIn();
  push().registerPush();
  push().switchUserWithUid1(std::string(kMurmoUserID), std::nullopt);
  push().clearUsers();
  EXPECT_FALSE(push().request);

  // Registered but signed out: switching needs the account's token.
  AppDelegate::sharedAppDelegate().setAccount({});
  // A stored gdid alone is not enough: with the account cleared there is no token, so no switch
  // starts.
  defaults()->setObject(Value("7310000001"), kPushGdidDefaultsKey);
  push().switchUserWithUid1(std::string(kMurmoUserID), std::nullopt);
  EXPECT_FALSE(push().request);
}

TEST_F(PushUtilTest, ClearingWithoutAnAccountIsSignedWithoutAUser) {
  registerDevice();
  push().clearUsers();
  ASSERT_TRUE(waitForSwitches(1));
  EXPECT_TRUE(push_->rejections().empty()) << push_->rejections()[0];
  PushEndpoints::Switch sw = push_->switches()[0];
  EXPECT_EQ(sw.errorCode, 0);
  // With no account signed in, the clear goes out without a token, and both uids are "0".
  EXPECT_FALSE(sw.params.contains("token"));
  EXPECT_EQ(sw.params["uid1"], "0");
  EXPECT_EQ(sw.params["uid2"], "0");
}

TEST_F(PushUtilTest, FourthClearInARowWithoutAnswersSendsNothing) {
  registerDevice();
  signIn();
  push_->setHoldReplies(true);
  // Replies are held, so none of the three clears is answered. Each one counts, and the fourth
  // sends nothing but resets the count to 0.
  for (int i = 0; i < 3; ++i) push().clearUsers();
  EXPECT_EQ(push().retryTime(), 3);
  std::shared_ptr<ASIFormDataRequest> third = push().request;

  push().clearUsers();
  EXPECT_EQ(push().request, third);  // nothing new started
  EXPECT_EQ(push().retryTime(), 0);
  ASSERT_TRUE(waitForSwitches(3));
  for (const PushEndpoints::Switch& sw : push_->switches()) {
    EXPECT_EQ(sw.params.at("uid1"), "0");
    EXPECT_EQ(sw.params.at("uid2"), "0");
  }

  push().clearUsers();  // the count starts again
  EXPECT_NE(push().request, third);
  EXPECT_TRUE(waitForSwitches(4));
}

TEST_F(PushUtilTest, RefusedClearIsRetriedAtMostThreeTimes) {
  registerDevice();
  // Each queued refusal (error_code 7) makes PushUtil send the clear again. After the third
  // refusal the count is back at 0 and no fourth switch is sent.
  for (int i = 0; i < 3; ++i) push_->queueSwitchReply({200, R"({"error_code":7})"});
  push().clearUsers();
  ASSERT_TRUE(runUntil([] { return push().retryTime() == 0; }));
  EXPECT_EQ(push_->switches().size(), 3u);
}

TEST_F(PushUtilTest, SuccessfulClearResetsTheCountAndSwitchesToTheAccount) {
  signIn();
  // Two clears found no registered device and sent nothing.
  push().clearUsers();
  push().clearUsers();
  EXPECT_EQ(push().retryTime(), 2);

  // A registration succeeding now clears (the third attempt) instead of switching.
  registerDevice();
  ASSERT_TRUE(waitForSwitches(2));
  std::vector<PushEndpoints::Switch> switches = push_->switches();
  EXPECT_EQ(switches[0].params["uid1"], "0");
  EXPECT_EQ(switches[0].params["uid2"], "0");
  EXPECT_EQ(switches[1].params["uid1"], kMurmoUserID);
  EXPECT_EQ(switches[1].params["uid2"], "0");
  EXPECT_EQ(push().retryTime(), 0);

  // So the next sign-in's clear is sent, however many came before.
  for (int i = 0; i < 3; ++i) {
    std::size_t before = push_->switches().size();
    push().clearUsers();
    // Each clear now succeeds, so the count never builds up and each one is followed by the switch
    // to the signed-in account.
    ASSERT_TRUE(waitForSwitches(before + 2));  // the clear and the switch that follows it
  }
}

TEST_F(PushUtilTest, UnknownDeviceIsRegisteredAgainAndTheSwitchFollows) {
  registerDevice();
  signIn();
  std::string firstGdid = *storedGdid();
  // The server now answers the known gdid with error 100. PushUtil registers again, stores the new
  // gdid and resends the switch with it.
  push_->forgetDevices();

  push().switchUserWithUid1(std::string(kMurmoUserID), std::string("77"));
  ASSERT_TRUE(waitForSwitches(2));
  std::vector<PushEndpoints::Switch> switches = push_->switches();
  EXPECT_EQ(switches[0].errorCode, 100);
  EXPECT_EQ(push_->registrations().size(), 2u);
  ASSERT_TRUE(storedGdid());
  EXPECT_NE(*storedGdid(), firstGdid);
  EXPECT_EQ(switches[1].errorCode, 0);
  EXPECT_EQ(switches[1].params["gdid"], *storedGdid());
  std::optional<PushEndpoints::Device> device = push_->device(*storedGdid());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->uid1, kMurmoUserID);
  EXPECT_EQ(device->uid2, "77");
}

TEST_F(PushUtilTest, UnusableRegistrationAnswersAreIgnored) {
  // Unusable answers, in order: not JSON, an array, a non-zero error_code, no error_code, a
  // numeric gdid, and data that is no object. None stores a gdid or leads to a switch.
  const char* answers[] = {
      "<html>busy</html>",
      R"([{"error_code":0,"data":{"gdid":"1"}}])",
      R"({"error_code":5,"data":{"gdid":"1"}})",
      R"({"data":{"gdid":"1"}})",
      R"({"error_code":0,"data":{"gdid":1}})",
      R"({"error_code":0,"data":"1"})",
  };
  signIn();
  storeDeviceToken();
  for (const char* answer : answers) {
    push_->queueRegisterReply({200, answer});
    push().registerPush();
    ASSERT_TRUE(waitForLatestRequest()) << answer;
    EXPECT_FALSE(storedGdid()) << answer;
  }
  EXPECT_TRUE(push_->switches().empty());
}

TEST_F(PushUtilTest, ServerCertificateIsChecked) {
  // Without the trusted CA the TLS handshake fails, so the request ends with an error and the
  // server never sees a registration.
  Settings::clearOverride(DevService::kCAFileSettingName);
  storeDeviceToken();
  push().registerPush();
  ASSERT_TRUE(waitForLatestRequest());
  EXPECT_TRUE(push().request->error());
  EXPECT_TRUE(push_->registrations().empty());
  EXPECT_FALSE(storedGdid());
}

}  // namespace
}  // namespace lumra
