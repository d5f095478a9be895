#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/AppDelegate.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "logging/DDLog.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/core/UsageEventLogger.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// The real tab shell (phone) signed in to an in-process disk service with the demo seed: the
// real engine, the real reply cache and the real adapters, with the usage events caught.
class DiskShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    service.addModule(disk);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
    DDLog::addLogger(usage);
    signIn();
  }
  void TearDown() override {
    LumraReport::waitUntilAllWritten();
    DDLog::removeLogger(usage);
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.mainViewController.reset();
    app.navigationController.reset();
    shell.reset();
    root.reset();
    ShellTest::TearDown();
    service.releaseStalls();
    service.stop();
    Settings::clearOverrides();
  }

  void signIn() { storeDemoAccount(disk->issueToken("10001")); }

  // Shows the shell as the root of the application's navigation stack, in a phone window.
  void showShell() {
    shell = std::make_shared<MainViewController>();
    root = std::make_shared<UINavigationController>(shell);
    root->setNavigationBarHidden(true, false);
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.mainViewController = shell;
    app.navigationController = root;
    ShellServices::shared().navigationController = root;
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }

  TempSandbox sandbox;
  std::shared_ptr<DiskService> disk = std::make_shared<DiskService>();
  DevService service;
  std::shared_ptr<UsageEventLogger> usage = std::make_shared<UsageEventLogger>();
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<UINavigationController> root;
};

}  // namespace lumra::test
