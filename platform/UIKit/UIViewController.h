#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIResponder.h"

namespace lumra {

class UIBarButtonItem;
class UINavigationController;
class UINavigationItem;
class UISearchDisplayController;
class UISplitViewController;
class UITabBarController;
class UITabBarItem;
class UIView;

// Posted on the main thread, the object being the UIViewController, as a controller leaves the
// screens: taken out of its container (popped, its tabs replaced) or dismissed by its presenter;
// what it contains or presents leaves with it (UIViewController::isWithin). Our stand-in's own
// seam, not the platform's: what a screen put outside its own view (a progress panel over its
// navigation stack) goes with the screen instead of outliving it.
inline constexpr const char* UIViewControllerWillLeaveNotification =
    "LumraViewControllerWillLeaveNotification";

enum UIModalPresentationStyle {
  UIModalPresentationFullScreen = 0,
  UIModalPresentationPageSheet = 1,
  UIModalPresentationFormSheet = 2,
  UIModalPresentationCurrentContext = 3,
};

enum UIModalTransitionStyle {
  UIModalTransitionStyleCoverVertical = 0,
  UIModalTransitionStyleFlipHorizontal = 1,
  UIModalTransitionStyleCrossDissolve = 2,
  UIModalTransitionStylePartialCurl = 3,
};

// Where a controller is in its appearance cycle.
enum class UIAppearanceState { kDisappeared, kAppearing, kAppeared, kDisappearing };

// Manages one screen: its view (made on first use by loadView, then viewDidLoad), its appearance
// callbacks, its navigation and tab items, child controllers and modal presentation. A
// controller lives in a shared_ptr; its parent holds its children and a child knows its parent by
// a plain pointer that the parent clears. Main thread only.
//
// Transitions: the will-callbacks run at once; the did-callbacks and the completion run at once
// when not animated, and after a 0.3 s animation on the shared clock when animated.
class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  // Length of animated presentations and navigation transitions.
  static constexpr TimeInterval kTransitionDuration = 0.3;

  UIViewController();
  ~UIViewController() override;
  virtual const char* className() const { return "UIViewController"; }

  // Stored properties.
  std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems;
  bool hidesBottomBarWhenPushed = false;
  CGSize contentSizeForViewInPopover = {320, 1100};
  UIModalPresentationStyle modalPresentationStyle = UIModalPresentationFullScreen;
  UIModalTransitionStyle modalTransitionStyle = UIModalTransitionStyleCoverVertical;
  // The screen's view takes the whole screen inside a navigation stack whose bar does not cover
  // it (hidden or translucent): up under the status bar as well. Presented, it takes the whole
  // screen; other presented screens start below a shown status bar.
  bool wantsFullScreenLayout = false;
  // The search mode of the controller's list, when it has one.
  std::shared_ptr<UISearchDisplayController> searchDisplayController;

  // The view, loaded on first use (loadView, then viewDidLoad).
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);
  // Makes the view; the default is a plain view of the screen's application frame.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}
  virtual void viewDidDisappear(bool) {}

  const std::string& title() const { return title_; }
  // Also titles the navigation item (and the tab bar item when one was made).
  void setTitle(std::string title);
  std::shared_ptr<UINavigationItem> navigationItem();
  // The tab bar item, made on first use with the controller's title.
  std::shared_ptr<UITabBarItem> tabBarItem();
  void setTabBarItem(std::shared_ptr<UITabBarItem> item);
  // Sets toolbarItems and shows them in the navigation controller's toolbar when on top.
  void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated);
  bool editing() const { return editing_; }
  // Also turns editButtonItem into its "Done" form while editing and back to "Edit".
  virtual void setEditing(bool editing, bool animated);
  // The standard edit button, made on first use: a tap toggles editing, animated.
  std::shared_ptr<UIBarButtonItem> editButtonItem();

  // Containment.
  UIViewController* parentViewController() const { return parent_; }
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const {
    return children_;
  }
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController*) {}
  virtual void didMoveToParentViewController(UIViewController*) {}
  // Whether this controller is `container` or lies inside it: among its children's children, or
  // presented by it or by what lies inside it.
  bool isWithin(const UIViewController& container) const;
  // The nearest ancestor of that kind (or the presenting chain's), or nullptr.
  UINavigationController* navigationController() const;
  UITabBarController* tabBarController() const;
  UISplitViewController* splitViewController() const;

  // Modal presentation. Presenting is done by the outermost ancestor of this controller; when it
  // already presents something, the call does nothing (as the platform, which only warns).
  // Presenting a controller that is already presented or has a parent throws std::logic_error.
  void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             std::function<void()> completion = {});
  void presentModalViewController(const std::shared_ptr<UIViewController>& controller,
                                  bool animated);
  // Dismisses what this controller presents (with everything presented above it), or, when it
  // presents nothing, this controller from its presenter.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  void dismissModalViewControllerAnimated(bool animated);
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> modalViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }

  // Appearance transitions, also used by containers for their children.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  UIAppearanceState appearanceState() const { return appearance_; }
  // The children that appear and disappear with this controller; containers narrow it.
  virtual std::vector<std::shared_ptr<UIViewController>> childViewControllersForAppearance() const {
    return children_;
  }

  // Rotation.
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    return orientation == UIInterfaceOrientationPortrait;
  }
  // The whole-mask questions, answered from the per-orientation one: orientations 1, 4, 3 and 2
  // are asked; the screen may rotate when any is accepted, and its mask holds 1 << o for each
  // accepted o.
  virtual bool shouldAutorotate();
  virtual unsigned supportedInterfaceOrientations();
  virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation, TimeInterval) {}
  // Sent inside the rotation, after the views took their new size.
  virtual void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation, TimeInterval) {}
  virtual void didRotateFromInterfaceOrientation(UIInterfaceOrientation) {}
  UIInterfaceOrientation interfaceOrientation() const;
  // Turns the interface to `orientation` when the controller on top of the key window accepts
  // it: every controller on screen hears the turn, the windows and full-screen presented views
  // take the turned screen. True when the interface turned.
  static bool rotateInterfaceToOrientation(UIInterfaceOrientation orientation);
  // The same towards the device's orientation, or upright when the screen on top does not take
  // the interface's present one (sent when a presented screen has gone, so a turn made under a
  // screen that did not follow it is not lost, and a screen that stays upright comes back so).
  static bool attemptRotationToDeviceOrientation();

  UIResponder* nextResponder() const override;

 protected:
  // Posts UIViewControllerWillLeaveNotification for `leaving`: for containers, also those that
  // show a screen's view without holding it as a child.
  static void announceLeaving(UIViewController& leaving);
  // For containers: drops the child links without appearance calls.
  void forgetChild(const UIViewController* child);
  // For containers that take a child away in a transition: the child leaves the children at once
  // (after its willMoveToParentViewController(nullptr)) but keeps this parent until
  // endRemovingChild, as on the phone, where a controller leaving a navigation stack still has its
  // navigation controller in viewWillDisappear.
  void beginRemovingChild(const std::shared_ptr<UIViewController>& child);
  // Ends a removal begun above: drops the parent link, then ends the child's disappearance when
  // `endAppearance` (its viewDidDisappear), then sends didMoveToParentViewController(nullptr). A
  // child taken back or moved meanwhile only gets its appearance ended.
  void endRemovingChild(const std::shared_ptr<UIViewController>& child, bool endAppearance);
  // Whether `child` is on its way out of this container (begun, not yet ended).
  bool isRemovingChild(const UIViewController& child) const;
  // For containers: makes `controllers` the children in that order; those that leave get their
  // will-move and removal, those that arrive their did-move, those that stay neither.
  void replaceChildViewControllers(
      const std::vector<std::shared_ptr<UIViewController>>& controllers);
  // Whether this controller is on screen or on its way there.
  bool isAppearingOrAppeared() const;
  // Runs `done` now, or after one transition animation on the clock when `animated`.
  static void finishTransition(bool animated, std::function<void()> done);

 private:
  // The frame a presented controller's view takes.
  CGRect presentationFrame(const UIViewController& controller) const;
  // Whether presenting `controller` hides the presenter's screen.
  static bool coversPresenter(const UIViewController& controller);

  std::shared_ptr<UIView> view_;
  std::string title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  bool editing_ = false;
  std::shared_ptr<UIBarButtonItem> editButtonItem_;
  UIViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<UIViewController>> children_;
  // Children whose removal began and has not ended; they still know this controller as parent.
  std::vector<std::shared_ptr<UIViewController>> leaving_;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  UIAppearanceState appearance_ = UIAppearanceState::kDisappeared;
  bool appearanceAnimated_ = false;
};

}  // namespace lumra
