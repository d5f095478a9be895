#pragma once

#include <memory>

#include "platform/UIKit/UIApplication.h"

namespace lumra {

class UINavigationController;
class UIWindow;

// Launches the tab shell until the application delegate does it itself: the shell in the root
// stack (bar hidden) as the window's root, with the sign-in screen presented over it.
class InterimAppDelegate : public UIApplicationDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                const Value::Dictionary& options) override;

 private:
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UINavigationController> navigation_;
};

}  // namespace lumra
