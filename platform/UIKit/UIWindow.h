#pragma once

#include <memory>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

class UIViewController;

// Posted when the keyboard is about to show; its user info holds the keyboard's final frame in
// screen coordinates under UIKeyboardFrameEndUserInfoKey, as a dictionary of "x", "y", "width"
// and "height".
inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
// Posted when the keyboard's frame is about to change, with the same user info.
inline constexpr const char* UIKeyboardWillChangeFrameNotification =
    "UIKeyboardWillChangeFrameNotification";

// The root of a view hierarchy on the screen. A window starts hidden; makeKeyAndVisible shows it
// and makes it the key window. The root view controller's view fills the window, and the
// controller gets its appearance callbacks while the window is visible.
class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame = CGRectZero);
  ~UIWindow() override;
  const char* className() const override { return "UIWindow"; }

  // Windows with a higher level are above others (alerts use 2000).
  CGFloat windowLevel = 0;

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  // Installs the controller's view as the window's content, replacing the old root's; while the
  // window is visible the old root disappears and the new one appears.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Shows the window and makes it the key window.
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // Shows or hides the window; the root controller appears or disappears with it.
  void setWindowHidden(bool hidden);

  static std::shared_ptr<UIWindow> keyWindow();
  // The visible windows, lowest level first (in showing order within a level).
  static std::vector<std::shared_ptr<UIWindow>> windows();

  // Test hook: forgets the key window and every registered window.
  static void resetForTesting();

 private:
  void registerWindow();
  bool visible_ = false;
  std::shared_ptr<UIViewController> rootViewController_;
};

}  // namespace lumra
