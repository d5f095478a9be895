/*
 * Checks that a sign-in started when the app comes to the front cannot sign anybody in once the
 * user has signed out while its answer was held. Each row picks the stored account whose sign-in
 * is held (a password sign-in or a token swap) and how the user signs out (ten wrong passcodes or
 * the More tab's logout alert). The service stalls that one request, the test signs out, releases
 * the stall, and waits for the exchange's report to close through the report sink. It then looks
 * for any account in memory, in the keychain and after a relaunch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "core/AppDelegate.h"
#include "core/LumraAuthorize.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/PushUtil.h"
#include "core/Static.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/AudioToolbox/AudioServices.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITextField.h"
#include "settings/LockerViewController.h"
#include "settings/MoreViewController.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

using L = LockerViewController;

// The stored account whose sign-in the activation starts.
enum class Held { kPasswordSignIn, kTokenSwap };
// How the user signs out while that sign-in waits for its answer.
enum class SignOut { kTenthWrongEntry, kMoreTab };

struct Row {
  const char* name;
  Held held;
  SignOut signOut;
};
// gtest finds PrintTo by argument lookup, so failure messages show a row by its name rather than
// its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The app launched signed in against the devservice (on a virtual clock), then brought to the
// front: the activation's sign-in from the stored account is held by the service while the user
// signs out; then its answer comes.
class SignOutIsFinalTest : public SignedInSettingsTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    SignedInSettingsTest::SetUp();
    AudioServicesResetForTesting();
    MoreViewController::resetForTesting();
    Static::alwaysHiddenGuide();
    // The sink records each closed report's id under the mutex, because closed() reads the same
    // set while runUntil polls.
    LumraEngine::setReportSinkForTesting([this](const std::string& id, const Value::Dictionary&) {
      std::lock_guard lock(mutex_);
      closedReports_.insert(id);
    });
  }
  // Engine and push state are reset before the base tear-down stops the service; the sink is
  // cleared only afterwards, so reports closed while the service stops still reach a live
  // callback.
  void TearDown() override {
    PushUtil::resetForTesting();
    LumraEngine::resetSharedYaxoMurmoForTesting();
    SignedInSettingsTest::TearDown();
    LumraEngine::setReportSinkForTesting(nullptr);
    MoreViewController::resetForTesting();
    LumraReport::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
  }

  static AppDelegate& app() { return AppDelegate::sharedAppDelegate(); }
  // Stores an account that already holds a murmo token valid for a day, for the same user ID as
  // the demo account, so the held request is the token swap scripted below.
  static void storeSwapAccount() {
    LumraEngine keychain;
    AppDelegate::Account account;
    account.userID = "10001";
    account.accessToken = "token-before";
    account.murmoUserID = "2000100";
    account.murmoToken = "demo-murmo-token";
    account.murmoTokenExpirationDate = Date::now().addingTimeInterval(86400);
    app().setAccount(account);
    keychain.saveAuthorizeDataToKeychain();
  }
  bool closed(const std::string& id) {
    std::lock_guard lock(mutex_);
    return closedReports_.count(id) != 0;
  }

  ScopedVirtualClock clock;
  std::mutex mutex_;
  std::set<std::string> closedReports_;
};

TEST_P(SignOutIsFinalTest, AnAnswerAfterTheSignOutSignsNobodyIn) {
  const Row& row = GetParam();
  if (row.held == Held::kTokenSwap) {
    // Replaces the password account SetUp stored.
    LumraEngine().deleteAuthorizeDataInKeychain();
    storeSwapAccount();
  }
  // Setting a passcode makes the lock show at launch; the entries typed below ("1111") never match
  // it.
  if (row.signOut == SignOut::kTenthWrongEntry) Static::setPasscode("4738");
  LaunchWithSettings();

  // Stalls the next reply on the path this row's sign-in uses, so the exchange stays open while
  // the user signs out.
  service.scriptNextReply(
      row.held == Held::kTokenSwap ? "/?m=auth&a=swap_murmo_token" : "/?m=auth&a=get_token",
      DevFault::stall(600));
  app().applicationDidBecomeActive(UIApplication::sharedApplication());
  ASSERT_TRUE(app().globalEngine->authorize());
  // The exchange's report id; the sink closing it later is how the test knows the exchange ended.
  const std::string exchange = app().globalEngine->authorize()->reportActionID();
  ASSERT_FALSE(exchange.empty());
  ASSERT_TRUE(runUntil([&] { return service.stalledCount() == 1; }, 60));

  if (row.signOut == SignOut::kTenthWrongEntry) {
    auto locker = std::dynamic_pointer_cast<L>(TopScreen());
    ASSERT_TRUE(locker) << "the lock shows";
    auto field =
        std::dynamic_pointer_cast<UITextField>(locker->view()->viewWithTag(L::kHiddenFieldTag));
    // Each wrong entry is judged and its animation run out on the clock before the next is typed;
    // the tenth signs out.
    for (int entry = 0; entry < 10; ++entry) {
      Driver::type(field, "1111");
      runPendingWork();
      Driver::advance(1);
    }
  } else {
    auto more = std::make_shared<MoreViewController>();
    app().navigationController->pushViewController(more, false);
    runPendingWork();
    more->presentLogoutAlertView();
    // The alert may appear only after queued work runs, so the confirm button is pressed once it
    // exists.
    ASSERT_TRUE(runUntil([] { return Driver::pressAlertButton("确认"); }, 30));
    runPendingWork();
  }
  ASSERT_EQ(TopScreen()->className(), std::string("LoginViewController"));
  ASSERT_FALSE(LumraEngine::accountInfoOfKey("userID"));

  // The held answer comes: the exchange ends either way (answered, or stopped by the sign-out).
  service.releaseStalls();
  // The report closes whether the answer was handled or the sign-out stopped it, so waiting on it
  // covers both paths before the checks.
  ASSERT_TRUE(runUntil([&] { return closed(exchange); }, 60));
  runPendingWork();
  EXPECT_FALSE(LumraEngine::accountInfoOfKey("userID"));
  EXPECT_FALSE(LumraEngine::accountInfoOfKey("accessToken"));
  EXPECT_FALSE(SFHFKeychainUtils::getPasswordForUsername("LumraUserID", kLumraKeychainServiceName));
  EXPECT_FALSE(
      SFHFKeychainUtils::getPasswordForUsername("LumraAccessToken", kLumraKeychainServiceName));

  // Only stored state survives the relaunch, so the login screen here shows that neither the
  // keychain nor defaults kept an account.
  RelaunchWithSettings();
  EXPECT_FALSE(app().globalEngine->isLoggedIn());
  EXPECT_EQ(TopScreen()->className(), std::string("LoginViewController")) << "no lock, no files";
}

INSTANTIATE_TEST_SUITE_P(
    HeldSignIns, SignOutIsFinalTest,
    ::testing::Values(Row{"TenthEntryPasswordSignIn", Held::kPasswordSignIn,
                          SignOut::kTenthWrongEntry},
                      Row{"MoreTabPasswordSignIn", Held::kPasswordSignIn, SignOut::kMoreTab},
                      Row{"TenthEntryTokenSwap", Held::kTokenSwap, SignOut::kTenthWrongEntry},
                      Row{"MoreTabTokenSwap", Held::kTokenSwap, SignOut::kMoreTab}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::test
