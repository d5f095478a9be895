#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "devservice/ContactsEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/DiskAuthActions.h"
#include "devservice/DiskService.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITextField.h"
#include "settings/LockerForPadViewController.h"
#include "settings/LockerViewController.h"
#include "settings/SettingsInstall.h"
#include "tests/core/ShellTestSupport.h"

namespace lumra::test {

// The shell asks for no task information.
class NoTaskInfo : public TaskInfoRequester {
 public:
  void requestTaskInfo(const Value::Dictionary&) override {}
};

// Launches the app as the device does, with the account tools installed; the shell asks for no
// task information and checks no version.
inline void LaunchWithSettings() {
  ShellServices& s = ShellServices::shared();
  s.recordUsageEvent = [](const std::string&) {};
  s.startWithAppkey = [](const std::string&) {};
  s.makeTaskInfoRequester = [](MainViewController&) { return std::make_unique<NoTaskInfo>(); };
  installSettings(s);
  // The shell's version check would ask a service these tests do not run.
  s.makeUpdateCheck = nullptr;
  UIApplication::sharedApplication().delegate = &AppDelegate::sharedAppDelegate();
  ASSERT_TRUE(AppDelegate::sharedAppDelegate().applicationDidFinishLaunchingWithOptions(
      UIApplication::sharedApplication(), {}));
  runPendingWork();
}

// The process ends and starts again on the same sandbox: only what was stored survives.
inline void RelaunchWithSettings() {
  UIApplication::sharedApplication().delegate = nullptr;
  ShellServices::resetForTesting();
  CacheModel::resetCacheModelForTesting();
  AppDelegate::resetSharedAppDelegateForTesting();
  UIWindow::resetForTesting();
  LaunchWithSettings();
}

// The screen on top of everything presented on the root (the split view on a tablet, the
// navigation stack on a phone), a navigation stack's top screen for the stack.
inline std::shared_ptr<UIViewController> TopScreen() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  std::shared_ptr<UIViewController> top = app.splitViewController;
  if (!top) top = app.navigationController;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  if (auto stack = std::dynamic_pointer_cast<UINavigationController>(top)) {
    top = stack->topViewController();
  }
  return top;
}

// Types `digits` on a passcode screen as the device shows it (the number pad's field on a phone,
// the keypad on a tablet), lets the entry be judged and its animation end on the clock.
inline void EnterPasscode(const std::shared_ptr<LockerViewController>& screen,
                          const std::string& digits) {
  if (auto pad = std::dynamic_pointer_cast<LockerForPadViewController>(screen)) {
    for (char d : digits) {
      const long tag = d == '0' ? LockerForPadViewController::kZeroKeyTag
                                : LockerForPadViewController::kFirstKeyTag + (d - '1');
      ASSERT_TRUE(Driver::tap(pad->view()->viewWithTag(tag))) << d;
    }
  } else {
    Driver::type(std::dynamic_pointer_cast<UITextField>(
                     screen->view()->viewWithTag(LockerViewController::kHiddenFieldTag)),
                 digits);
  }
  runPendingWork();
  Driver::advance(1);
}

// A shell test signed in as the demo user against an in-process devservice over TLS: the disk
// API (its base set) and the contacts and picture-status calls.
class SignedInSettingsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The sign-in calls, so an expired token can be renewed.
    DiskAuthActions::addTo(*disk);
    service.addModule(disk);
    service.addModule(contacts);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    storeDemoAccount(disk->issueToken("10001"));
  }
  // Subclasses drop their screens first, then call this.
  void TearDown() override {
    ShellTest::TearDown();
    service.releaseStalls();
    service.stop();
    Settings::clearOverrides();
  }

  TempSandbox sandbox;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  std::shared_ptr<ContactsEndpoints> contacts = std::make_shared<ContactsEndpoints>(disk);
  DevService service;
};

}  // namespace lumra::test
