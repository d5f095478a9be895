/*
 * Runs the task-info request against a local DevService with a disk module instead of a recorded
 * requester. The engine's own request travels over HTTPS, and its answer sets the main view
 * controller's badges, banner and link.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITabBarItem.h"
#include "tests/core/AppDelegateTestSupport.h"

namespace lumra {
namespace {

// Path of the task request, whose hits requestsServed counts.
constexpr const char* kTaskPath = "/1/task/iad";

// The launched app with the engine's own task requester, signed in to the devservice's demo
// account; the devservice counts the task calls.
class AppDelegateTaskInfoTest : public test::AppDelegateTest {
 protected:
  void SetUp() override {
    test::AppDelegateTest::SetUp();
    // Clearing the hook makes the app build its own requester instead of a test double.
    ShellServices::shared().makeTaskInfoRequester = nullptr;
    service.addModule(disk);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    // Points the disk API base at the local service, whose certificate authority was trusted just
    // before.
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    LumraEngine engine;  // reads the empty keychain first
    AppDelegate::Account account;
    account.userID = "10001";
    account.accessToken = disk->issueToken("10001");
    account.username = "demo@lumra.example";
    account.password = "demo1234";
    account.murmoUserID = "2000100";
    app().setAccount(account);
    // The account is set on the app before saving, so the keychain holds this signed-in user when
    // launch reads it.
    engine.saveAuthorizeDataToKeychain();
  }

  std::string badge(std::size_t tab) const {
    return app().mainViewController->viewControllers()[tab]->tabBarItem()->badgeValue.value_or("-");
  }
  bool answered() const {
    // The answer counts as arrived once tab 4 shows "New".
    return test::runUntil([this] { return badge(4) == "New"; });
  }

  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
};

TEST_F(AppDelegateTaskInfoTest, ActivationAsksAndTheAnswerSetsBadgesAndBanner) {
  launch();
  // Launch alone sends no task request; activation sends exactly one.
  EXPECT_EQ(service.requestsServed(kTaskPath), 0u);
  app().applicationDidBecomeActive(application());

  ASSERT_TRUE(answered());
  EXPECT_EQ(service.requestsServed(kTaskPath), 1u);
  MainViewController& shell = *app().mainViewController;
  EXPECT_FALSE(shell.taskComplete);
  EXPECT_EQ(shell.taskURL, service.httpsUrl("/task/banner.png"));
  EXPECT_EQ(shell.linkURL, service.httpsUrl("/task/page"));
  // Nothing seen of the hot list yet, so its newest share is news.
  EXPECT_TRUE(shell.hasPushFile);
  EXPECT_EQ(badge(3), "New");
}

// With lastHotFileId stored as "501", the answer brings no news, so hasPushFile stays false and
// tab 3 has no badge.
TEST_F(AppDelegateTaskInfoTest, TheLastHotShareSeenIsSentAlong) {
  NSUserDefaults::standardUserDefaults()->setObject(Value("501"), "lastHotFileId");
  launch();
  // A new device token asks too.
  app().applicationDidRegisterForRemoteNotificationsWithDeviceToken(application(),
                                                                    Data{0x0a, 0xbc});

  ASSERT_TRUE(answered());
  EXPECT_EQ(service.requestsServed(kTaskPath), 1u);
  EXPECT_FALSE(app().mainViewController->hasPushFile);
  EXPECT_EQ(badge(3), "-");
}

}  // namespace
}  // namespace lumra
