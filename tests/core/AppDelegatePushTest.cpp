/*
 * Checks how AppDelegate handles remote-notification payloads. It covers which payload shapes open
 * a pushed file, how the sender is read from the alert body, when a received notification is acted
 * on, how the device token is stored, and where the pushed-file screen lands on a phone and on a
 * tablet. Payloads are built by the payload, action and body helpers as {_acts: [{act, data}],
 * aps: {alert: {body}}}. pushedFile() reports the opened file as "id act sender", or as empty text
 * when nothing opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/LumraReport.h"
#include "platform/Foundation/Data.h"
#include "platform/UIKit/UISplitViewController.h"
#include "tests/core/AppDelegateTestSupport.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

class AppDelegatePushTest : public test::AppDelegateTest {
 protected:
  // The lines the report wrote today.
  static std::vector<std::string> reportLines() {
    // Waits for queued report writes first; otherwise the file may not yet hold the line the test
    // looks for.
    LumraReport::waitUntilAllWritten();
    std::ifstream in(fs::path(LumraReport::reportDirectory()) /
                     LumraReport::reportFileNameForDate(Date::now()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // aps is left out entirely when null, so cases can test a payload with no aps key.
  static Value::Dictionary payload(Value acts, Value aps = Value()) {
    Value::Dictionary p{{"_acts", std::move(acts)}};
    if (!aps.isNull()) p.set("aps", std::move(aps));
    return p;
  }
  // Wraps a single {act, data} dictionary in an array, the form that _acts takes.
  static Value action(Value act, Value data) {
    return Value::Array{Value::Dictionary{{"act", std::move(act)}, {"data", std::move(data)}}};
  }
  static Value body(std::string text) {
    return Value::Dictionary{{"alert", Value::Dictionary{{"body", std::move(text)}}}};
  }

  // Runs every test on virtual time, which keeps the time field in the report URL predictable.
  test::ScopedVirtualClock clock;
};

// Only act 1 or 2 given as a number, with data a list whose first element is non-empty text, opens
// a file. Only the first id is used, so ["f1","f2"] opens f1.
TEST_F(AppDelegatePushTest, PayloadsThatOpenAFileAndThoseIgnored) {
  launch();
  struct Case {
    const char* name;
    Value::Dictionary payload;
    std::string pushed;
  };
  const std::vector<Case> cases = {
      {"weekly", payload(action(1, Value::Array{"f1", "f2"})), "f1 1 -"},
      {"friend without aps", payload(action(2, Value::Array{"f1"})), "f1 2 -"},
      {"act 3", payload(action(3, Value::Array{"f1"})), ""},
      {"act as text", payload(action("1", Value::Array{"f1"})), ""},
      {"no data", payload(action(1, Value::Array{})), ""},
      {"empty file id", payload(action(1, Value::Array{""})), ""},
      {"file id not text", payload(action(1, Value::Array{42})), ""},
      {"data not a list", payload(action(1, "f1")), ""},
      {"no actions", payload(Value::Array{}), ""},
      {"actions not a list", payload(Value::Dictionary{{"act", 1}}), ""},
      {"action not a dictionary", payload(Value::Array{"f1"}), ""},
      {"no _acts", Value::Dictionary{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the root, so pushedFile sees only what this case pushed.
    app().navigationController->popToRootViewControllerAnimated(false);
    app().handlePushMessage(c.payload);
    EXPECT_EQ(pushedFile(), c.pushed);
  }
}

// The sender runs from the first '@' up to the next space and needs at least one character between
// them. "@a b" gives "@a" and "a@b@c d" gives "@b@c", while "hi @ x" and "shared by @name", which
// has no space after the name, give "-". A non-dictionary alert or aps, or a non-text body, also
// gives "-".
TEST_F(AppDelegatePushTest, SenderOfAFriendsRecommendation) {
  launch();
  struct Case {
    Value aps;
    std::string sender;
  };
  const std::vector<Case> cases = {
      {body("好友 @name 推荐了 文件"), "@name"},
      {body("@a b"), "@a"},
      {body("no sign here"), "-"},
      {body("shared by @name"), "-"},
      {body("hi @ x"), "-"},
      {body("a@b@c d"), "@b@c"},
      {Value::Dictionary{{"alert", "@text not a dictionary"}}, "-"},
      {Value::Dictionary{{"alert", Value::Dictionary{{"body", 7}}}}, "-"},
      {Value("not a dictionary"), "-"},
  };
  for (const Case& c : cases) {
    app().navigationController->popToRootViewControllerAnimated(false);
    app().handlePushMessage(payload(action(2, Value::Array{"f"}), c.aps));
    EXPECT_EQ(pushedFile(), "f 2 " + c.sender);
  }
  // A weekly recommendation names nobody.
  app().handlePushMessage(payload(action(1, Value::Array{"f"}), body("from @bob now")));
  // Act 1 gets "-" even though the body holds "@bob " followed by a space.
  EXPECT_EQ(pushedFile(), "f 1 -");
}

// While active, a received notification only clears the badge, from 4 to 0, and opens nothing.
// While inactive, it opens the file and records "push" as its source.
TEST_F(AppDelegatePushTest, OnlyAnOpenedNotificationIsHandled) {
  launch();
  application().applicationIconBadgeNumber = 4;
  Value::Dictionary opened = payload(action(1, Value::Array{"f1"}));
  app().isActive = true;
  app().applicationDidReceiveRemoteNotification(application(), opened);
  EXPECT_EQ(application().applicationIconBadgeNumber, 0);
  EXPECT_EQ(pushedFile(), "");

  app().isActive = false;
  app().applicationDidReceiveRemoteNotification(application(), opened);
  EXPECT_EQ(pushedFile(), "f1 1 -");
  EXPECT_EQ(pushedSource(), "push");
}

// The token is stored as lowercase hex, two digits per byte with leading zeros kept (0x00 gives
// "00"). loadTaskInfo runs only when the stored token changes.
TEST_F(AppDelegatePushTest, NewDeviceTokenIsKeptAndReported) {
  launch();
  auto taskInfoCalls = [this] {
    std::vector<std::string> events = log.events();
    return std::count(events.begin(), events.end(), "loadTaskInfo");
  };
  app().applicationDidRegisterForRemoteNotificationsWithDeviceToken(application(),
                                                                    Data{0xDE, 0xAD, 0x00, 0x7F});
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("deviceToken"), "dead007f");
  EXPECT_EQ(taskInfoCalls(), 1);

  // The same bytes again leave the count at 1.
  app().applicationDidRegisterForRemoteNotificationsWithDeviceToken(application(),
                                                                    Data{0xDE, 0xAD, 0x00, 0x7F});
  EXPECT_EQ(taskInfoCalls(), 1);
  app().applicationDidRegisterForRemoteNotificationsWithDeviceToken(application(), Data{0x01});
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("deviceToken"), "01");
  EXPECT_EQ(taskInfoCalls(), 2);
}

// On a phone the pushed screen sits directly above the main view controller, so the extra pushed
// screen is dropped and the presented modal is dismissed. The usage event is logged.
TEST_F(AppDelegatePushTest, ShowingAPushedFileOnAPhone) {
  storeSignedInAccount();
  launch();
  app().navigationController->pushViewController(std::make_shared<UIViewController>(), false);
  app().navigationController->presentViewController(std::make_shared<UIViewController>(), false);
  auto file = std::make_shared<test::TestPushFileScreen>("f 1", 2, "@bob");

  app().pushThePushFileViewController(file, "push");
  EXPECT_EQ(file->source, "push");

  EXPECT_EQ(log.events().back(), "event push_notification_open");
  EXPECT_EQ(app().navigationController->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{
                app().mainViewController, std::shared_ptr<UIViewController>(file)}));
  EXPECT_EQ(presentedChain(), "");
  std::vector<std::string> lines = reportLines();
  ASSERT_EQ(lines.size(), 1u);
  // The file id and sender are percent-encoded in the report URL, so the space becomes %20 and '@'
  // becomes %40.
  EXPECT_NE(lines[0].find("\"request_url\":\"push://com.yaxo.lumra/?action=2&device=ios&fid=f%201"
                          "&sender=%40bob&source=push&time=1700000000\""),
            std::string::npos)
      << lines[0];
}

// On a tablet the screen goes onto the detail stack above detailViewController, the viewer child
// is removed, and the modal on the split view is dismissed.
TEST_F(AppDelegatePushTest, ShowingAPushedFileOnATabletUsesTheDetailStack) {
  useTablet();
  storeSignedInAccount();
  launch();
  app().detailViewController->setChildViewController(std::make_shared<test::FakeViewer>("a.pdf"));
  app().splitViewController->presentViewController(std::make_shared<UIViewController>(), false);
  auto file = std::make_shared<test::TestPushFileScreen>("f", 1, std::nullopt);

  app().pushThePushFileViewController(file, "link");
  EXPECT_EQ(file->source, "link");

  EXPECT_EQ(app().detailNavigationController->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{
                app().detailViewController, std::shared_ptr<UIViewController>(file)}));
  EXPECT_FALSE(app().detailViewController->childViewController());
  EXPECT_EQ(presentedChain(), "");
  std::vector<std::string> lines = reportLines();
  ASSERT_EQ(lines.size(), 1u);
  // With no sender, the sender parameter is left out of the report URL entirely.
  EXPECT_NE(lines[0].find("action=1&device=ios&fid=f&source=link&time="), std::string::npos)
      << lines[0];
}

// With a passcode stored, launch leaves the app locked. The pushed file still opens, but the cover
// and passcode screen are presented again above it.
TEST_F(AppDelegatePushTest, PushedFileShownWhileLockedIsCoveredAgain) {
  storeSignedInAccount();
  storePasscode();
  launch();
  ASSERT_TRUE(app().isLocked);

  app().handlePushMessage(payload(action(1, Value::Array{"f1"})));

  EXPECT_EQ(pushedFile(), "f1 1 -");
  EXPECT_EQ(presentedChain(), "BackgroundViewController > TestLockerViewController");
}

}  // namespace
}  // namespace lumra
