#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/PushUtil.h"
#include "core/Static.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/AudioToolbox/AudioServices.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Security/KeychainStore.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "settings/LockerViewController.h"
#include "settings/MoreViewController.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/SmallFileSystem.h"

namespace lumra::test {
namespace {

using L = LockerViewController;

constexpr const char* kRightPasscode = "4738";

enum class Way { kMoreTab, kTenthWrongEntry };
void PrintTo(Way way, std::ostream* out) {
  *out << (way == Way::kMoreTab ? "MoreTab" : "TenthWrongEntry");
}

// The demo user, signed in with a passcode, launched on a virtual clock; each relaunch finds only
// what was stored.
class SignOutIsWholeTest : public SignedInSettingsTest {
 protected:
  void SetUp() override {
    SignedInSettingsTest::SetUp();
    AudioServicesResetForTesting();
    MoreViewController::resetForTesting();
  }
  void TearDown() override {
    KeychainStore::failWritesForTesting(nullptr);
    UIAlertView::resetForTesting();
    PushUtil::resetForTesting();
    LumraEngine::resetSharedYaxoMurmoForTesting();
    SignedInSettingsTest::TearDown();
    MoreViewController::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
  }

  static AppDelegate& app() { return AppDelegate::sharedAppDelegate(); }

  // The process ends; the demo user is stored signed in, with the passcode and no wrong entry.
  void storeSignedInWithLock() {
    UIApplication::sharedApplication().delegate = nullptr;
    ShellServices::resetForTesting();
    CacheModel::resetCacheModelForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
    UIWindow::resetForTesting();
    storeDemoAccount(disk->issueToken("10001"));
    Static::setPasscode(kRightPasscode);
    Static::alwaysHiddenGuide();
  }

  static std::shared_ptr<L> lock() { return std::dynamic_pointer_cast<L>(TopScreen()); }
  static bool onSignIn() { return TopScreen()->className() == std::string("LoginViewController"); }
  static bool told(const std::string& text) {
    for (const auto& alert : UIAlertView::visibleAlertViews()) {
      if (alert->message == text) return true;
    }
    return false;
  }

  // From the launch's lock: the way's sign-out, with `beforeLastStep` run just before the step
  // that signs out (the confirmation, or the tenth wrong entry).
  void signOut(Way way, const std::function<void()>& beforeLastStep) {
    std::shared_ptr<L> locker = lock();
    ASSERT_TRUE(locker) << "the lock shows";
    if (way == Way::kTenthWrongEntry) {
      for (int entry = 1; entry < 10; ++entry) EnterPasscode(locker, "1111");
      beforeLastStep();
      EnterPasscode(locker, "1111");
      return;
    }
    EnterPasscode(locker, kRightPasscode);
    ASSERT_FALSE(lock());
    auto more = std::make_shared<MoreViewController>();
    app().navigationController->pushViewController(more, false);
    runPendingWork();
    more->presentLogoutAlertView();
    beforeLastStep();
    ASSERT_TRUE(runUntil([] { return Driver::pressAlertButton("确认"); }, 30));
    runPendingWork();
  }

  // Signs the demo user in through the engine, as the sign-in screen does.
  void signInAgain() {
    LumraEngine engine;
    engine.logInUsingUsername("demo@lumra.example", "demo1234");
    ASSERT_TRUE(runUntil(
        [] {
          return SFHFKeychainUtils::getPasswordForUsername("LumraUserID",
                                                           kLumraKeychainServiceName) ==
                 std::optional<std::string>("10001");
        },
        60));
    runPendingWork();
  }

  // The launch after a sign-in finds the user's files, or the lock whose right passcode opens
  // them and keeps the user signed in.
  void expectRightPasscodeOpens() {
    RelaunchWithSettings();
    if (std::shared_ptr<L> locker = lock()) EnterPasscode(locker, kRightPasscode);
    EXPECT_FALSE(lock());
    EXPECT_FALSE(onSignIn());
    EXPECT_TRUE(app().globalEngine->isLoggedIn());
  }

  ScopedVirtualClock clock;
};

class SignOutKillTest : public SignOutIsWholeTest, public ::testing::WithParamInterface<Way> {};

// The app killed at each write of the keychain that a sign-out makes (a write refused from the
// kill on, as none after it lands): the next launch finds the account with its lock, or no
// account; and after no account, the same user signed in again is not locked out.
TEST_P(SignOutKillTest, EveryWriteLeavesTheAccountWithItsLockOrNoAccount) {
  bool reachedWhole = false;
  for (int kill = 1; kill <= 12 && !reachedWhole; ++kill) {
    SCOPED_TRACE("killed at write " + std::to_string(kill));
    storeSignedInWithLock();
    LaunchWithSettings();
    int writes = 0;
    signOut(GetParam(), [&] {
      KeychainStore::failWritesForTesting([&writes, kill] { return ++writes >= kill; });
    });
    KeychainStore::failWritesForTesting(nullptr);
    reachedWhole = writes < kill;
    // What this run shows after a refused write is what the next launch finds.
    const bool shownSignIn = onSignIn();
    UIAlertView::resetForTesting();

    RelaunchWithSettings();
    EXPECT_EQ(onSignIn(), shownSignIn);
    if (!onSignIn()) {
      ASSERT_FALSE(reachedWhole) << "a sign-out that ran whole left the account";
      EXPECT_TRUE(app().globalEngine->isLoggedIn());
      EXPECT_TRUE(lock()) << "the account is back with its lock";
      ASSERT_TRUE(Static::getPasscode());
      continue;
    }
    EXPECT_FALSE(app().globalEngine->isLoggedIn());
    signInAgain();
    expectRightPasscodeOpens();
  }
  EXPECT_TRUE(reachedWhole) << "the sign-out ended within the kills tried";
}

INSTANTIATE_TEST_SUITE_P(Ways, SignOutKillTest,
                         ::testing::Values(Way::kMoreTab, Way::kTenthWrongEntry));

// What a tenth wrong entry stopped between the account's deletes and the passcode's clear left
// (the order of earlier versions): no account, and the user's passcode with its count run out.
// The same user signing in again is not signed out by the right passcode.
TEST_F(SignOutIsWholeTest, ASpentLockLeftByAnInterruptedSignOutIsNotInherited) {
  storeSignedInWithLock();
  ASSERT_TRUE(Static::setPasscodeFailures(kPasscodeMaxErrorTime));
  LumraEngine().deleteAuthorizeDataInKeychain();
  LaunchWithSettings();
  ASSERT_TRUE(onSignIn());

  signInAgain();
  expectRightPasscodeOpens();
  RelaunchWithSettings();
  EXPECT_FALSE(onSignIn()) << "nothing signed the user out";
}

// The More tab's sign-out on a disk with no byte free for the keychain: with the room the store
// keeps, the next launch shows the sign-in screen; a store kept without it (written by an earlier
// version) cannot be rewritten, so the person is told and stays signed in, as the next launch
// finds them. Phone and tablet.
struct FullDiskRow {
  UIUserInterfaceIdiom idiom;
  bool storeKeepsRoom;
};
void PrintTo(const FullDiskRow& row, std::ostream* out) {
  *out << (row.idiom == UIUserInterfaceIdiomPad ? "Tablet" : "Phone")
       << (row.storeKeepsRoom ? "StoreKeepsRoom" : "StoreWithoutRoom");
}

class SignOutFullDiskTest : public SignOutIsWholeTest,
                            public ::testing::WithParamInterface<FullDiskRow> {};

TEST_P(SignOutFullDiskTest, TheNextLaunchIsWhatThePersonWasShown) {
  const FullDiskRow& row = GetParam();
  UIDevice::currentDevice().setUserInterfaceIdiom(row.idiom);
  SmallFileSystem keychainDisk(sandbox.root() + "/Library/Keychains", 64 * 1024);
  ASSERT_TRUE(keychainDisk.mounted()) << keychainDisk.error();
  storeSignedInWithLock();
  LaunchWithSettings();
  signOut(Way::kMoreTab, [&] {
    if (!row.storeKeepsRoom) std::filesystem::remove(KeychainStore::storePath() + ".reserve");
    ASSERT_TRUE(keychainDisk.fill());
  });
  const std::string refused = "存储空间不足，未能退出登录，请稍后再试";
  if (row.storeKeepsRoom) {
    EXPECT_TRUE(onSignIn());
    EXPECT_FALSE(told(refused));
  } else {
    EXPECT_TRUE(told(refused));
    EXPECT_FALSE(onSignIn()) << "still signed in in this run";
    EXPECT_TRUE(app().globalEngine->isLoggedIn());
    EXPECT_TRUE(app().hasPasscode);
  }
  UIAlertView::resetForTesting();

  RelaunchWithSettings();
  EXPECT_EQ(onSignIn(), row.storeKeepsRoom);
  EXPECT_EQ(app().globalEngine->isLoggedIn(), !row.storeKeepsRoom);
  if (!row.storeKeepsRoom) EXPECT_TRUE(lock()) << "signed in with the lock";
}

INSTANTIATE_TEST_SUITE_P(Devices, SignOutFullDiskTest,
                         ::testing::Values(FullDiskRow{UIUserInterfaceIdiomPhone, true},
                                           FullDiskRow{UIUserInterfaceIdiomPhone, false},
                                           FullDiskRow{UIUserInterfaceIdiomPad, true},
                                           FullDiskRow{UIUserInterfaceIdiomPad, false}));

}  // namespace
}  // namespace lumra::test
