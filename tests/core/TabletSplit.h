#pragma once

#include <memory>

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/ShellServices.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"

namespace lumra::test {

// A tablet's split view as the application delegate builds it: `master` on the left, the detail
// pane in its own stack on the right, both known to the delegate and to the shell's slots. The
// device becomes a 768 x 1024 tablet.
struct TabletSplit {
  std::shared_ptr<DetailViewController> detail;
  std::shared_ptr<UINavigationController> detailStack;
  std::shared_ptr<UISplitViewController> split;

  static TabletSplit make(const std::shared_ptr<UINavigationController>& master) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
    TabletSplit made;
    made.detail = std::make_shared<DetailViewController>();
    made.detailStack = std::make_shared<UINavigationController>(made.detail);
    made.split = std::make_shared<UISplitViewController>();
    made.split->delegate = made.detail.get();
    made.split->presentsWithGesture = false;
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.navigationController = master;
    app.detailViewController = made.detail;
    app.detailNavigationController = made.detailStack;
    app.splitViewController = made.split;
    ShellServices& services = ShellServices::shared();
    services.navigationController = master;
    services.detailViewController = made.detail;
    services.splitViewController = made.split;
    made.split->setViewControllers({master, made.detailStack});
    return made;
  }
  // The delegate lets go of it.
  static void forget() {
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.splitViewController.reset();
    app.detailNavigationController.reset();
    app.detailViewController.reset();
  }
};

}  // namespace lumra::test
