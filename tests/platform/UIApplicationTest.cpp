/*
 * Drives the shared UIApplication singleton. It opens URLs through registered scheme handlers and
 * logs each URL passed to a handler. It keeps local notifications as copies and cancels them by
 * equality, and it records push registration, badge, status bar and background tasks. State
 * persists between calls, and resetForTesting() clears the badge and the task list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UILocalNotification.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using UIApplicationTest = test::UIKitTest;

NSURL URL(const char* text) { return *NSURL::URLWithString(text); }

TEST_F(UIApplicationTest, OpensURLsOnlyThroughInstalledSchemesAndRecordsThem) {
  UIApplication& app = UIApplication::sharedApplication();
  // http opens without any registration, while a scheme nobody registered can be neither checked
  // nor opened.
  EXPECT_TRUE(app.canOpenURL(URL("http://example.com/murmo/reg.php")));
  EXPECT_FALSE(app.canOpenURL(URL("yaxomurmosso://login")));
  EXPECT_FALSE(app.openURL(URL("yaxomurmosso://login")));

  std::vector<std::string> handled;
  app.registerURLScheme("YaxoMurmoSSO", [&](const NSURL& url) {
    handled.push_back(url.absoluteString());
    return true;
  });
  app.registerURLScheme("prefs", [](const NSURL&) { return false; });
  EXPECT_TRUE(app.canOpenURL(URL("yaxomurmosso://login")));
  EXPECT_TRUE(app.openURL(URL("yaxomurmosso://login?x=1")));
  EXPECT_FALSE(app.openURL(URL("prefs:root=General")));  // the app refused it
  EXPECT_TRUE(app.openURL(URL("http://example.com/")));
  EXPECT_EQ(handled, std::vector<std::string>{"yaxomurmosso://login?x=1"});
  // The log holds every URL that reached a handler, refused ones included, but not the attempt
  // made before the scheme was registered.
  EXPECT_EQ(app.openedURLs(),
            (std::vector<std::string>{"yaxomurmosso://login?x=1", "prefs:root=General",
                                      "http://example.com/"}));

  app.unregisterURLScheme("yaxomurmosso");
  EXPECT_FALSE(app.canOpenURL(URL("yaxomurmosso://login")));
}

TEST_F(UIApplicationTest, KeepsCopiesOfLocalNotificationsAndCancelsEqualOnes) {
  UIApplication& app = UIApplication::sharedApplication();
  UILocalNotification done;
  done.alertBody = "上传完成";
  done.fireDate = Date{1'700'000'100};
  // other starts as a copy of done, so the two differ only in alertBody.
  UILocalNotification other = done;
  other.alertBody = "other";
  app.scheduleLocalNotification(done);
  app.scheduleLocalNotification(other);
  // Changing the local object after scheduling does not touch the stored copy.
  done.alertBody = "changed after scheduling";
  EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "上传完成");

  UILocalNotification match = app.scheduledLocalNotifications()[0];
  // Cancelling matches by value, so a copy read back from the list removes the stored entry and
  // leaves other.
  app.cancelLocalNotification(match);
  ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
  EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "other");
  app.presentLocalNotificationNow(other);
  // cancelAll empties the scheduled list but leaves the presented one.
  app.cancelAllLocalNotifications();
  EXPECT_TRUE(app.scheduledLocalNotifications().empty());
  EXPECT_EQ(app.presentedLocalNotifications().size(), 1u);
}

TEST_F(UIApplicationTest, RecordsPushRegistrationBadgeStatusBarAndBackgroundTasks) {
  UIApplication& app = UIApplication::sharedApplication();
  app.registerForRemoteNotificationTypes(UIRemoteNotificationTypeBadge |
                                         UIRemoteNotificationTypeAlert);
  EXPECT_EQ(app.enabledRemoteNotificationTypes(), 5u);
  EXPECT_EQ(app.remoteNotificationRegistrations().size(), 1u);
  app.applicationIconBadgeNumber = 3;
  app.setStatusBarStyle(UIStatusBarStyleBlackOpaque);
  EXPECT_EQ(app.statusBarStyle(), 2);

  int expired = 0;
  UIBackgroundTaskIdentifier first =
      app.beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
  UIBackgroundTaskIdentifier second = app.beginBackgroundTaskWithExpirationHandler({});
  EXPECT_NE(first, UIBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  app.endBackgroundTask(second);
  // An identifier that was never handed out is ignored.
  app.endBackgroundTask(12345);
  EXPECT_EQ(app.activeBackgroundTasks(), std::vector<UIBackgroundTaskIdentifier>{first});
  // Only tasks still active run their handler; second was already ended, so the count is one.
  app.expireBackgroundTasks();
  EXPECT_EQ(expired, 1);

  // Reset clears the same object, so the reference taken earlier still reads the cleared values.
  UIApplication::resetForTesting();
  EXPECT_EQ(app.applicationIconBadgeNumber, 0);
  EXPECT_TRUE(app.activeBackgroundTasks().empty());
}

}  // namespace
}  // namespace lumra
