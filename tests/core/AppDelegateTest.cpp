/*
 * Drives AppDelegate through launch, activation, sign-on call-backs, the sign-in screen, clearing
 * of alerts and modals, and passcode locking. It uses the shared AppDelegateTest fixture, whose
 * ShellServices hooks write to an event log. The parameterised launch suite covers phone and
 * tablet, signed in or out, with or without a push payload, and compares the presented chain, the
 * upload start, the pushed file and the lock flags. Other tests replace hooks so that each logs
 * the state it finds, and the expected event list then fixes both the order of the steps and what
 * each step must already see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/BackgroundViewController.h"
#include "core/CLogReport.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/Static.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILocalNotification.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/AppDelegateTestSupport.h"

namespace lumra {
namespace {

using test::AppDelegateTest;

// Wraps a payload as launch options under the remote-notification key.
Value::Dictionary pushOptions(Value::Dictionary payload) {
  return {{UIApplicationLaunchOptionsRemoteNotificationKey, Value(std::move(payload))}};
}

// Builds {_acts: [{act, data}]} and adds aps.alert.body only for non-empty text, so the default
// gives a payload with no aps.
Value::Dictionary payloadOf(Value act, Value::Array data, std::string body = "") {
  Value::Dictionary payload{
      {"_acts", Value::Array{Value::Dictionary{{"act", std::move(act)}, {"data", data}}}}};
  if (!body.empty()) {
    payload.set("aps", Value::Dictionary{{"alert", Value::Dictionary{{"body", body}}}});
  }
  return payload;
}

struct LaunchCase {
  const char* name;
  bool tablet;
  bool signedIn;  // with a passcode
  std::optional<Value::Dictionary> payload;
  std::string presented;  // the chain on the root after launch
  // Whether startUploads is logged exactly once.
  bool uploadsStarted;
  std::string pushed;  // the pushed-file screen on top of the stack
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class AppDelegateLaunchTest : public AppDelegateTest,
                              public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(AppDelegateLaunchTest, PresentsStartsAndLocks) {
  // A signed-in case always stores a passcode too, so isLocked, hasPasscode and a false
  // verifyPassed all follow signedIn.
  const LaunchCase& c = GetParam();
  if (c.tablet) useTablet();
  if (c.signedIn) {
    storeSignedInAccount();
    storePasscode();
  }
  launch(c.payload ? pushOptions(*c.payload) : Value::Dictionary{});

  EXPECT_EQ(presentedChain(), c.presented);
  std::vector<std::string> events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "startUploads"), c.uploadsStarted ? 1 : 0);
  EXPECT_EQ(pushedFile(), c.pushed);
  EXPECT_EQ(app().isLocked, c.signedIn);
  EXPECT_EQ(app().verifyPassed, !c.signedIn);
  EXPECT_EQ(app().hasPasscode, c.signedIn);
  EXPECT_EQ(static_cast<bool>(app().splitViewController), c.tablet);
  EXPECT_EQ(UIWindow::keyWindow(), app().window);
}

constexpr const char* kLocked = "BackgroundViewController > TestLockerViewController";

// A signed-out launch with an act 1 or 2 push skips the sign-in screen, while act 3 or no payload
// presents it. Every signed-in launch ends covered by the lock, and only signed-in launches start
// uploads. Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Launches, AppDelegateLaunchTest,
    ::testing::Values(
        LaunchCase{"PhoneSignedOut", false, false, {}, "LoginViewController", false, ""},
        LaunchCase{"PhoneSignedOutAct1", false, false, payloadOf(1, {"f1"}), "", false, "f1 1 -"},
        LaunchCase{"PhoneSignedOutAct3", false, false, payloadOf(3, {"f1"}), "LoginViewController",
                   false, ""},
        // Launch looks only at the act; the push handler then refuses a payload without a
        // text file id, so nothing opens and no request goes out without a file id.
        LaunchCase{"PhoneSignedOutAct1WithoutFile", false, false, payloadOf(1, {}), "", false, ""},
        LaunchCase{"PhoneSignedOutAct2FileIdNotText", false, false, payloadOf(2, {42}), "", false,
                   ""},
        LaunchCase{"PhoneSignedIn", false, true, {}, kLocked, true, ""},
        LaunchCase{"PhoneSignedInAct2", false, true, payloadOf(2, {"f2"}, "from @bob hi"), kLocked,
                   true, "f2 2 @bob"},
        LaunchCase{"TabletSignedOut", true, false, {}, "LoginViewController", false, ""},
        LaunchCase{"TabletSignedOutAct1", true, false, payloadOf(1, {"f3"}), "", false, "f3 1 -"},
        LaunchCase{"TabletSignedInAct1", true, true, payloadOf(1, {"f4"}), kLocked, true,
                   "f4 1 -"}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

// The hooks log what earlier steps left behind. The log report exists before the launch event,
// analytics starts while the badge still reads 5, and uploads start once the window is key,
// verification is set and the engine exists. Then the file opens, its event is logged, and the
// phone lock comes last.
TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
  storeSignedInAccount();
  storePasscode();
  application().applicationIconBadgeNumber = 5;
  // Each seam notes what the steps before it left behind.
  ShellServices& s = ShellServices::shared();
  s.recordUsageEvent = [this](const std::string& name) {
    log.add("event " + name + (CLogReport::sharedLogReport() ? " after the log report" : ""));
  };
  s.startWithAppkey = [this](const std::string& key) {
    log.add("analytics " + key + " badge " +
            std::to_string(application().applicationIconBadgeNumber));
  };
  s.startUploads = [this] {
    log.add(std::string("startUploads") + (app().window->isKeyWindow() ? " key" : "") +
            (app().verifyPassed ? " verified" : "") + (app().globalEngine ? " engine" : ""));
  };
  launch(pushOptions(payloadOf(1, {"f1"})));

  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              "event app_launched after the log report",
                              "analytics 7c1e9a05b3d2f6487e0a9c31 badge 5",
                              "startUploads key verified engine",
                              "pushFile f1 1 -",
                              "event push_notification_open after the log report",
                              "locker phone 4",
                          }));
  // The badge is cleared only after analytics has started with the old value.
  EXPECT_EQ(application().applicationIconBadgeNumber, 0);
  EXPECT_EQ(application().statusBarStyle(), UIStatusBarStyleBlackOpaque);
  ASSERT_TRUE(CLogReport::sharedLogReport());
  EXPECT_TRUE(CLogReport::sharedLogReport()->logsDirectory().ends_with("/Library/Caches/Logs"))
      << CLogReport::sharedLogReport()->logsDirectory();
  EXPECT_EQ(app().navigationController->viewControllers().front(), app().mainViewController);
  EXPECT_TRUE(app().navigationController->navigationBarHidden());
  // The lock covers the pushed file.
  EXPECT_EQ(presentedChain(), "BackgroundViewController > TestLockerViewController");
  EXPECT_TRUE(app().isPasscodeLoginShowed());
}

TEST_F(AppDelegateTest, LaunchSweepsWhatAKilledWriteOfGlobalPlistLeft) {
  // Sets the guide hidden before launch; the last check shows it still reads as hidden after
  // launch.
  Static::alwaysHiddenGuide();
  const std::string documents = Static::documentsPath();
  // As a write of global.plist leaves its temporary file when killed before the rename.
  const std::string leftover = documents + "/.global.plist.0123456789abcdef.tmp";
  std::ofstream(leftover) << "<?xml";
  const std::string other = documents + "/.other.plist.0123456789abcdef.tmp";
  std::ofstream(other) << "<?xml";
  launch();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(other)) << "only global.plist's own leftovers go";
  EXPECT_FALSE(Static::isShowGuide());
}

// A signed-out launch stops uploads and clears the folder selection before presenting the sign-in
// screen, and never starts uploads.
TEST_F(AppDelegateTest, SignedOutLaunchPresentsTheSignInScreenAfterStoppingUploads) {
  launch();
  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              "event app_launched",
                              "analytics 7c1e9a05b3d2f6487e0a9c31",
                              "stopUploads",
                              "clearFolderSelection",
                          }));
  EXPECT_EQ(presentedChain(), "LoginViewController");
  EXPECT_FALSE(app().hasPasscode);
}

// On a tablet the root is a split view over the master stack and the detail stack. The detail
// controller is the split view's delegate and is reachable from the main view controller and
// ShellServices through weak references.
TEST_F(AppDelegateTest, TabletShellIsASplitViewWithoutTheSwipeGesture) {
  useTablet();
  launch();
  ASSERT_TRUE(app().splitViewController);
  EXPECT_EQ(app().window->rootViewController(), app().splitViewController);
  EXPECT_FALSE(app().splitViewController->presentsWithGesture);
  EXPECT_EQ(app().splitViewController->delegate, app().detailViewController.get());
  EXPECT_EQ(app().splitViewController->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{app().navigationController,
                                                            app().detailNavigationController}));
  EXPECT_EQ(app().mainViewController->detailViewController.lock(), app().detailViewController);
  EXPECT_EQ(ShellServices::shared().detailViewController.lock(), app().detailViewController);
  EXPECT_TRUE(app().detailViewController->masterPopoverController);
}

// Notes, at the task-info call, what the activation steps before it left behind.
class SnapshotRequester : public TaskInfoRequester {
 public:
  explicit SnapshotRequester(test::EventLog& log) : log_(log) {}
  // Logs the status-bar visibility, the number of scheduled alarms and isActive at the moment of
  // the request.
  void requestTaskInfo(const Value::Dictionary&) override {
    UIApplication& a = UIApplication::sharedApplication();
    log_.add(std::string("loadTaskInfo") + (a.statusBarHidden() ? " bar hidden" : " bar shown") +
             " alarms " + std::to_string(a.scheduledLocalNotifications().size()) +
             (AppDelegate::sharedAppDelegate().isActive ? " active" : " inactive"));
  }

 private:
  // Holds a reference only, so the log must outlive the requester.
  test::EventLog& log_;
};

// Activation registers remote notifications (types 7) and zeroes the badge before pressHomeButton,
// while the bar is still hidden. It then shows the bar and cancels alarms before the task request,
// and sets isActive only after that request.
TEST_F(AppDelegateTest, ActivationRunsItsStepsInOrder) {
  storeSignedInAccount();
  UIApplication& a = application();
  ShellServices& s = ShellServices::shared();
  s.makeTaskInfoRequester = [this](MainViewController&) {
    return std::make_unique<SnapshotRequester>(log);
  };
  s.pressHomeButton = [this, &a] {
    log.add("pressHomeButton registered " + std::to_string(a.enabledRemoteNotificationTypes()) +
            " badge " + std::to_string(a.applicationIconBadgeNumber) +
            (a.statusBarHidden() ? " bar hidden" : " bar shown"));
  };
  launch();
  a.applicationIconBadgeNumber = 3;
  a.setStatusBarHidden(true);
  a.scheduleLocalNotification(UILocalNotification());
  std::size_t before = log.events().size();

  app().applicationDidBecomeActive(a);

  std::vector<std::string> events = log.events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
            (std::vector<std::string>{"pressHomeButton registered 7 badge 0 bar hidden",
                                      "loadTaskInfo bar shown alarms 0 inactive"}));
  EXPECT_TRUE(app().isActive);
  app().applicationWillResignActive(a);
  // Resigning clears isActive again.
  EXPECT_FALSE(app().isActive);
}

// Starts a single sign-on through the microblog app, so the shared microblog client waits for
// its call-back.
std::shared_ptr<YaxoMurmo> murmoAwaitingCallback() {
  // The handler accepts any URL of the scheme, so the sign-on hand-off can open it.
  UIApplication::sharedApplication().registerURLScheme("yaxomurmosso",
                                                       [](const NSURL&) { return true; });
  AppDelegate::sharedAppDelegate().globalEngine->ssoLogin();
  std::shared_ptr<YaxoMurmo> client = LumraEngine::sharedYaxoMurmo();
  // Flags a client that is missing or not waiting, but still returns it; callers assert that it is
  // non-null.
  EXPECT_TRUE(client && client->ssoLoggingIn);
  return client;
}

// Even a cancelled call-back sets isMurmoSSOLogin and ends the client's wait. The next activation
// then skips the task request once and clears the mark, and the one after it asks again.
TEST_F(AppDelegateTest, ActivationAfterTheSignOnCallbackSkipsTheSignInOnce) {
  storeSignedInAccount();
  launch();
  std::shared_ptr<YaxoMurmo> murmo = murmoAwaitingCallback();
  ASSERT_TRUE(murmo);
  auto signIns = [this] {
    std::vector<std::string> events = log.events();
    return std::count(events.begin(), events.end(), "loadTaskInfo");
  };

  auto callback = NSURL::URLWithString("yaxomurmosso.4702913586://?sso_error_user_cancelled=1");
  EXPECT_TRUE(
      app().applicationOpenURLSourceApplicationAnnotation(application(), *callback, "", Value()));
  EXPECT_TRUE(app().isMurmoSSOLogin);
  EXPECT_FALSE(murmo->ssoLoggingIn);

  app().applicationDidBecomeActive(application());
  EXPECT_EQ(signIns(), 0);
  EXPECT_FALSE(app().isMurmoSSOLogin);
  app().applicationDidBecomeActive(application());
  EXPECT_EQ(signIns(), 1);
}

// The URL is always taken, but the mark is set only when the client accepts the call-back. With
// the upper-case scheme the client keeps waiting, and the exact scheme while the client is not
// waiting changes nothing.
TEST_F(AppDelegateTest, SignOnCallbackTheClientIgnoresSetsNoMark) {
  launch();
  std::shared_ptr<YaxoMurmo> murmo = murmoAwaitingCallback();
  ASSERT_TRUE(murmo);
  struct Case {
    const char* url;
    bool pending;
  };
  // The client compares the call-back exactly; the scheme itself is taken in any case.
  for (const Case& c : {Case{"YaxoMurmoSSO.4702913586://?access_token=t&uid=1", true},
                        Case{"yaxomurmosso.4702913586://?access_token=t&uid=1", false}}) {
    SCOPED_TRACE(c.url);
    murmo->ssoLoggingIn = c.pending;
    EXPECT_TRUE(app().applicationOpenURLSourceApplicationAnnotation(
        application(), *NSURL::URLWithString(c.url), "", Value()));
    EXPECT_FALSE(app().isMurmoSSOLogin);
    EXPECT_EQ(murmo->ssoLoggingIn, c.pending);
  }
}

// Uploads stop and the folder selection clears while tab 3 and the viewer are still in place.
// After that the tab returns to 0, the viewer and popover go, the lock flag drops, and the sign-in
// screen is presented from the split view.
TEST_F(AppDelegateTest, PresentingTheSignInScreenOnATablet) {
  useTablet();
  storeSignedInAccount();
  launch();
  std::shared_ptr<DetailViewController> detail = app().detailViewController;
  detail->setChildViewController(std::make_shared<test::FakeViewer>("a.pdf"));
  app().mainViewController->setSelectedIndex(3);
  // Tapping this tab's button opens the master popover, so the test can see it closed afterwards.
  ASSERT_TRUE(Driver::tapText("操作"));
  test::runPendingWork();
  ASSERT_TRUE(detail->masterPopoverController->isPopoverVisible());
  app().isLocked = true;
  ShellServices& s = ShellServices::shared();
  s.stopUploads = [this, detail] {
    log.add("stopUploads tab " + std::to_string(app().mainViewController->selectedIndex()) +
            (detail->childViewController() ? " viewer" : " empty"));
  };
  s.clearFolderSelectionViewControllers = [this] {
    log.add("clearFolderSelection tab " +
            std::to_string(app().mainViewController->selectedIndex()));
  };
  std::size_t before = log.events().size();

  app().presentLoginViewController();

  std::vector<std::string> events = log.events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
            (std::vector<std::string>{"stopUploads tab 3 viewer", "clearFolderSelection tab 3"}));
  EXPECT_EQ(app().mainViewController->selectedIndex(), 0u);
  EXPECT_FALSE(detail->childViewController());
  EXPECT_FALSE(app().isLocked);
  EXPECT_FALSE(detail->masterPopoverController->isPopoverVisible());
  EXPECT_EQ(presentedChain(), "LoginViewController");
  EXPECT_EQ(app().splitViewController->presentedViewController()->presentingViewController(),
            app().splitViewController.get());
}

// Records clicked button indices, so a dismissal that reported a click would show up.
class ButtonRecorder : public UIAlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(UIAlertView&, long index) override { clicks.push_back(index); }
  std::vector<long> clicks;
};

// Clearing closes both alerts and the action sheet without any delegate click and dismisses the
// whole modal chain. Once the passcode lock is up, the cover and passcode screen stay.
TEST_F(AppDelegateTest, ClearingDismissesAlertsAndModalsButKeepsThePasscodeScreen) {
  storeSignedInAccount();
  launch();
  ButtonRecorder recorder;
  auto showAlerts = [&recorder] {
    for (const char* title : {"one", "two"}) {
      std::make_shared<UIAlertView>(title, "", &recorder, "取消", std::vector<std::string>{"好"})
          ->show();
    }
    std::make_shared<UIActionSheet>("sheet", nullptr, "取消", std::nullopt)
        ->showInView(app().window);
  };
  showAlerts();
  auto first = std::make_shared<UIViewController>();
  app().navigationController->presentViewController(first, false);
  first->presentViewController(std::make_shared<UIViewController>(), false);
  ASSERT_EQ(presentedChain(), "UIViewController > UIViewController");

  app().clearAVASPresentedViews();
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
  EXPECT_TRUE(UIActionSheet::visibleActionSheets().empty());
  EXPECT_TRUE(recorder.clicks.empty());
  EXPECT_EQ(presentedChain(), "");

  storePasscode();
  app().passcodeLock();
  showAlerts();
  app().clearAVASPresentedViews();
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
  EXPECT_EQ(presentedChain(), "BackgroundViewController > TestLockerViewController");
  EXPECT_TRUE(app().isPasscodeLoginShowed());
}

// On a tablet the dismissal completes only after one transition duration of virtual time has
// passed and the queued work has run.
TEST_F(AppDelegateTest, ClearingOnATabletDismissesEveryLevelOnceTheSplitViewsAnimationEnds) {
  test::ScopedVirtualClock clock;
  useTablet();
  storeSignedInAccount();
  launch();
  auto first = std::make_shared<UIViewController>();
  app().splitViewController->presentViewController(first, false);
  first->presentViewController(std::make_shared<UIViewController>(), false);

  app().clearAVASPresentedViews();
  clock.advance(UIViewController::kTransitionDuration);
  test::runPendingWork();
  EXPECT_EQ(presentedChain(), "");
}

// With no factory for the passcode screen, launch stays unlocked and verified although a passcode
// is stored, and passcodeLock presents nothing.
TEST_F(AppDelegateTest, WithoutAPasscodeScreenNoLockIsRaised) {
  storeSignedInAccount();
  storePasscode();
  ShellServices::shared().makeLockerViewController = nullptr;
  launch();
  EXPECT_EQ(presentedChain(), "");
  EXPECT_FALSE(app().isLocked);
  EXPECT_TRUE(app().verifyPassed);
  EXPECT_TRUE(app().hasPasscode);
  app().passcodeLock();
  EXPECT_EQ(presentedChain(), "");
}

TEST_F(AppDelegateTest, PasscodeLockOnATabletIsAPhoneSizedFormSheet) {
  useTablet();
  storeSignedInAccount();
  storePasscode();
  application().setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  launch();
  std::shared_ptr<UIViewController> cover = app().splitViewController->presentedViewController();
  ASSERT_TRUE(cover);
  std::shared_ptr<UIViewController> sheet = cover->presentedViewController();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->modalPresentationStyle, UIModalPresentationFormSheet);
  EXPECT_EQ(log.events().back(), "locker pad 4");
  // The cover is laid out for the turned screen: the sheet stands in its middle, inside the
  // 1024 x 768 screen.
  EXPECT_EQ(cover->view()->frame(), CGRectMake(0, 20, 1024, 748));
  // The 320 x 480 sheet is centred in the 1024 x 748 cover below the 20-point bar: (1024 - 320) /
  // 2 = 352 and (748 - 480) / 2 + 20 = 154.
  EXPECT_EQ(sheet->view()->frame(), CGRectMake(352, 154, 320, 480));
}

// The flag claims a passcode but none is stored, so presenting the passcode screen only clears
// hasPasscode and leaves the app unlocked and verified.
TEST_F(AppDelegateTest, NoPasscodeOnlyClearsTheMark) {
  storeSignedInAccount();
  launch();
  app().hasPasscode = true;
  app().presentPasscodeViewController(*app().navigationController);
  EXPECT_FALSE(app().hasPasscode);
  EXPECT_FALSE(app().isLocked);
  EXPECT_TRUE(app().verifyPassed);
  EXPECT_EQ(presentedChain(), "");
}

TEST_F(AppDelegateTest, LaunchCoverShowsTheLaunchImageAndTurnsOnlyOnATablet) {
  // Empty text when the cover's view is not an image view or has no image.
  auto imageOf = [](BackgroundViewController& cover) {
    auto view = std::dynamic_pointer_cast<UIImageView>(cover.view());
    return view && view->image ? view->image->name : "";
  };
  auto phone = std::make_shared<BackgroundViewController>();
  EXPECT_EQ(imageOf(*phone), "Default.png");
  // A phone cover supports portrait only.
  EXPECT_EQ(phone->supportedInterfaceOrientations(), 1u << UIInterfaceOrientationPortrait);

  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
  auto tall = std::make_shared<BackgroundViewController>();
  EXPECT_EQ(imageOf(*tall), "Default-568h.png");

  useTablet();
  UIDevice::currentDevice().setOrientation(UIDeviceOrientationPortrait);
  auto tablet = std::make_shared<BackgroundViewController>();
  EXPECT_EQ(imageOf(*tablet), "Default-Portrait.png");
  // Asking about a landscape orientation swaps the tablet cover to the landscape image as a side
  // effect.
  EXPECT_TRUE(tablet->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  EXPECT_EQ(imageOf(*tablet), "Default-Landscape.png");
  EXPECT_EQ(tablet->supportedInterfaceOrientations(), 0x1Eu);
  // A navigation stack answers for its top screen.
  auto stack =
      std::make_shared<UINavigationController>(std::make_shared<BackgroundViewController>());
  EXPECT_EQ(stack->supportedInterfaceOrientations(), 0x1Eu);
}

}  // namespace
}  // namespace lumra
