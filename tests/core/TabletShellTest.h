#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/core/DiskShellTest.h"
#include "tests/core/TabletSplit.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {

// The real tab shell on a tablet, signed in to an in-process disk service with the demo seed:
// the split view with the detail pane, and the shell in the pane's master popover, as the
// application delegate builds them, in a 768 x 1024 window.
class TabletShellTest : public DiskShellTest {
 protected:
  void TearDown() override {
    TabletSplit::forget();
    split.reset();
    detailStack.reset();
    detail.reset();
    DiskShellTest::TearDown();
  }

  // Shows the shell on a tablet with its popover open, tab `tab` selected.
  void showTabletShell(std::size_t tab = 0) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    shell = std::make_shared<MainViewController>();
    root = std::make_shared<UINavigationController>(shell);
    root->setNavigationBarHidden(true, false);
    AppDelegate::sharedAppDelegate().mainViewController = shell;
    TabletSplit made = TabletSplit::make(root);
    detail = made.detail;
    detailStack = made.detailStack;
    split = made.split;
    shell->detailViewController = detail;
    showInWindow(split, CGRectMake(0, 0, 768, 1024));
    detail->operationButtonClick();
    shell->setSelectedIndex(tab);
    runPendingWork();
  }

  std::shared_ptr<UIPopoverController> popover() const { return detail->masterPopoverController; }

  // Turns the device; the views take the turned layout at once.
  static void turn(UIInterfaceOrientation orientation) {
    ASSERT_TRUE(Driver::rotate(orientation));
    runPendingWork();
  }

  // Taps the row of a list on screen that shows `text`; false when none does.
  static bool selectRowShowing(const std::string& text) {
    for (const auto& view : Driver::findViewsWithText(text)) {
      for (UIView* up = view.get(); up; up = up->superview()) {
        if (dynamic_cast<UITableViewCell*>(up)) return Driver::tap(view);
      }
    }
    return false;
  }
  static bool shows(const std::string& text) {
    return runUntil([&] { return Driver::findViewWithText(text) != nullptr; });
  }

  // The dump after `what`, with what a person would see wrong on it. The empty pane's welcome
  // picture is wider than the upright screen, centred on it.
  static std::string screenWithoutFaults(const std::string& what) {
    const std::string dump = Driver::dump();
    EXPECT_EQ(ScreenFaults(dump, true, {"[image=welcome.png]"}), std::vector<std::string>{})
        << what << "\n"
        << dump;
    return dump;
  }

  std::shared_ptr<DetailViewController> detail;
  std::shared_ptr<UINavigationController> detailStack;
  std::shared_ptr<UISplitViewController> split;
};

}  // namespace lumra::test
