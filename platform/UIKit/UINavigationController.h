#pragma once

#include <memory>
#include <vector>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UINavigationBar;
class UINavigationController;
class UIToolbar;

class UINavigationControllerDelegate {
 public:
  virtual ~UINavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewControllerAnimated(UINavigationController&,
                                                                  UIViewController&, bool) {}
  virtual void navigationControllerDidShowViewControllerAnimated(UINavigationController&,
                                                                 UIViewController&, bool) {}
};

// A stack of controllers with a navigation bar (44 points) above the top one's view and an
// optional toolbar (44 points, hidden at first) below it. While the navigation controller is on
// screen, the controller leaving the top disappears and the new top appears.
class UINavigationController : public UIViewController {
 public:
  static constexpr CGFloat kBarHeight = 44;

  explicit UINavigationController(std::shared_ptr<UIViewController> root = nullptr);
  const char* className() const override { return "UINavigationController"; }

  // Not owned.
  UINavigationControllerDelegate* delegate = nullptr;

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const {
    return childViewControllers();
  }
  std::shared_ptr<UIViewController> topViewController() const;
  // The top controller, or what it presents.
  std::shared_ptr<UIViewController> visibleViewController() const;

  // Pushing a controller already in the stack (or owned elsewhere) throws std::logic_error.
  void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
  // Pops the top; nullptr when only the root is left.
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  // Pops everything above the root (or above `controller`) and returns what was popped.
  std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToViewController(
      const std::shared_ptr<UIViewController>& controller, bool animated);
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated);

  bool navigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);
  bool toolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated);
  std::shared_ptr<UINavigationBar> navigationBar();
  std::shared_ptr<UIToolbar> toolbar();

  // The top screen's mask.
  unsigned supportedInterfaceOrientations() override;

  void loadView() override;
  std::vector<std::shared_ptr<UIViewController>> childViewControllersForAppearance() const override;

 private:
  // Shows `to` in place of `from` (either may be null) and runs their appearance callbacks
  // when on screen. When `fromLeaves`, `from`'s removal from the stack has begun and ends with
  // the transition, so that it keeps this navigation controller through viewWillDisappear.
  void transition(const std::shared_ptr<UIViewController>& from,
                  const std::shared_ptr<UIViewController>& to, bool animated, bool fromLeaves);
  void layoutContent();
  void syncBars();

  std::shared_ptr<UINavigationBar> navigationBar_;
  std::shared_ptr<UIToolbar> toolbar_;
  bool navigationBarHidden_ = false;
  bool toolbarHidden_ = true;
};

}  // namespace lumra
