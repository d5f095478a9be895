/*
 * Builds the launch UI: a window the size of the main screen, whose root is a navigation stack of
 * MainViewController with its bar hidden. The window is made key and visible, then a
 * LoginViewController in its own navigation stack is presented over it, animated.
 */
#include "app/InterimAppDelegate.h"

#include "core/LoginViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

bool InterimAppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                                  const Value::Dictionary&) {
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  navigation_ = std::make_shared<UINavigationController>(std::make_shared<MainViewController>());
  navigation_->setNavigationBarHidden(true, false);
  // Published in the shared services before anything is shown.
  ShellServices::shared().navigationController = navigation_;
  window_->setRootViewController(navigation_);
  window_->makeKeyAndVisible();
  navigation_->presentViewController(
      std::make_shared<UINavigationController>(std::make_shared<LoginViewController>()), true);
  return true;
}

}  // namespace lumra
