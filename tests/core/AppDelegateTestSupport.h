#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/DetailViewController.h"
#include "core/LockerScreen.h"
#include "core/LockerViewDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/MainViewController.h"
#include "core/PushUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/core/TestPushFileScreen.h"
#include "tests/support/EventLog.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// A passcode screen that keeps what it was made with.
class TestLockerViewController : public UIViewController, public LockerScreen {
 public:
  TestLockerViewController(LockerStyle style, LockerViewDelegate* delegate)
      : delegate(delegate), style_(style) {}
  const char* className() const override { return "TestLockerViewController"; }
  LockerStyle style() const override { return style_; }

  LockerViewDelegate* delegate;

 private:
  LockerStyle style_;
};

// Records the task-info calls of the shell in the event log.
class LoggingTaskInfoRequester : public TaskInfoRequester {
 public:
  explicit LoggingTaskInfoRequester(EventLog& log) : log_(log) {}
  void requestTaskInfo(const Value::Dictionary&) override { log_.add("loadTaskInfo"); }

 private:
  EventLog& log_;
};

// The application delegate in a fresh sandbox, its seams recording into `log`: usage events,
// the analytics start, the upload manager, the task-info call, the pushed-file and passcode
// screens (stand-ins that keep what they were made with).
class AppDelegateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ShellServices& s = ShellServices::shared();
    s.recordUsageEvent = [this](const std::string& name) { log.add("event " + name); };
    s.startWithAppkey = [this](const std::string& key) { log.add("analytics " + key); };
    s.startUploads = [this] { log.add("startUploads"); };
    s.stopUploads = [this] { log.add("stopUploads"); };
    s.pressHomeButton = [this] { log.add("pressHomeButton"); };
    s.clearFolderSelectionViewControllers = [this] { log.add("clearFolderSelection"); };
    s.uploadFromExternalAppWithURL = [this](const std::string& url, std::uint64_t dirId,
                                            const std::string& task) {
      log.add("upload " + url + " " + std::to_string(dirId) + " " + task);
    };
    s.makeTaskInfoRequester = [this](MainViewController&) {
      return std::make_unique<LoggingTaskInfoRequester>(log);
    };
    s.makePushFileViewController = [this](const std::string& fid, int act,
                                          const std::optional<std::string>& sender) {
      log.add("pushFile " + fid + " " + std::to_string(act) + " " + sender.value_or("-"));
      return std::make_shared<TestPushFileScreen>(fid, act, sender);
    };
    auto locker = [this](const char* kind) {
      return [this, kind](LockerStyle style, LockerViewDelegate* delegate) {
        log.add(std::string("locker ") + kind + " " + std::to_string(style));
        return std::make_shared<TestLockerViewController>(style, delegate);
      };
    };
    s.makeLockerViewController = locker("phone");
    s.makeLockerForPadViewController = locker("pad");
    // The help guide is not due, so that nothing but what a test asks for is presented.
    Static::alwaysHiddenGuide();
  }
  void TearDown() override {
    PushUtil::resetForTesting();
    LumraEngine::resetSharedYaxoMurmoForTesting();
    ShellTest::TearDown();
    // Pushed files write report lines on a queue of their own; they land in this sandbox.
    LumraReport::resetForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }

  static AppDelegate& app() { return AppDelegate::sharedAppDelegate(); }
  static UIApplication& application() { return UIApplication::sharedApplication(); }

  // Stores a complete account, as a previous run that signed in left it.
  static void storeSignedInAccount() {
    LumraEngine engine;
    AppDelegate::Account account;
    account.userID = "12345";
    account.accessToken = "token-abc";
    account.username = "alice";
    account.password = "secret";
    account.murmoUserID = "9988";
    app().setAccount(account);
    engine.saveAuthorizeDataToKeychain();
  }
  static void storePasscode() {
    Static::setPasscode("1234");
    CacheModel::cacheModel().flush();
  }
  static void useTablet() {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIDevice::currentDevice().setModel("iPad");
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
    UIScreen::mainScreen()->setScale(1);
  }

  // What the platform does at launch.
  void launch(const Value::Dictionary& options = {}) {
    application().delegate = &app();
    ASSERT_TRUE(app().applicationDidFinishLaunchingWithOptions(application(), options));
    runPendingWork();
  }

  // The root of the window: the split view on a tablet, the navigation stack on a phone.
  static std::shared_ptr<UIViewController> root() {
    if (app().splitViewController) return app().splitViewController;
    return app().navigationController;
  }
  // The chain of screens presented on the root, each named by its class (the top screen for a
  // navigation controller), joined by " > "; "" when nothing is presented.
  static std::string presentedChain() {
    std::string chain;
    for (auto p = root()->presentedViewController(); p; p = p->presentedViewController()) {
      std::shared_ptr<UIViewController> shown = p;
      if (auto stack = std::dynamic_pointer_cast<UINavigationController>(p)) {
        shown = stack->topViewController();
      }
      if (!chain.empty()) chain += " > ";
      chain += shown ? shown->className() : "-";
    }
    return chain;
  }
  // The pushed-file screen on top of the stack pushed files go to, as "fid act sender"; "" when
  // the top is not one.
  static std::string pushedFile() {
    auto stack = app().detailNavigationController ? app().detailNavigationController
                                                  : app().navigationController;
    auto* file = dynamic_cast<PushFileScreen*>(stack->topViewController().get());
    if (!file) return "";
    return file->pushFileId() + " " + std::to_string(file->act()) + " " +
           file->sender().value_or("-");
  }
  // The source the pushed-file screen on top was told; "" when none.
  static std::string pushedSource() {
    auto stack = app().detailNavigationController ? app().detailNavigationController
                                                  : app().navigationController;
    auto* file = dynamic_cast<TestPushFileScreen*>(stack->topViewController().get());
    return file ? file->source.value_or("") : "";
  }

  TempSandbox sandbox;
  EventLog log;
};

}  // namespace lumra::test
