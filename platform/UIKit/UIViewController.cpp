/*
 * Loads a controller's view on first use and runs the containment, appearance, presentation and
 * turning rules around it. Children sit in children_, or in leaving_ between beginRemovingChild
 * and endRemovingChild, and each child's raw parent_ points back. A modal screen is linked by
 * presented_ on the outermost container and presenting_ on the shown controller.
 * beginAppearanceTransition and endAppearanceTransition must pair up; both pass through
 * childViewControllersForAppearance. Presenting, dismissing and view loading call the
 * UIViewControllerTurns helpers, so each screen's recorded orientation stays in step with the
 * status bar's.
 */
#include "platform/UIKit/UIViewController.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIViewControllerTurns.h"

namespace lumra {

namespace {

// Without a main screen, views are sized to a 320 x 480 screen.
CGRect ScreenBounds() {
  UIScreen* screen = UIScreen::mainScreen();
  return screen ? screen->bounds() : CGRectMake(0, 0, 320, 480);
}

// Starts at the parent, never at `start` itself, and follows only parent links, never presenting
// ones. So a navigation controller asking for its navigationController gets an enclosing one or
// nullptr.
template <typename T>
T* NearestAncestor(const UIViewController* start) {
  for (UIViewController* p = start->parentViewController(); p; p = p->parentViewController()) {
    if (auto* match = dynamic_cast<T*>(p)) return match;
  }
  return nullptr;
}

}  // namespace

UIViewController::UIViewController() = default;

// Clears back links that still name this controller: children's parents, leaving children still
// pointing here, its view's controller link, and the presented screen's presenter.
UIViewController::~UIViewController() {
  for (const auto& child : children_) child->parent_ = nullptr;
  for (const auto& child : leaving_) {
    if (child->parent_ == this) child->parent_ = nullptr;
  }
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

// A loadView override may leave view_ unset, so a screen-sized view is made. The orientation is
// recorded before viewDidLoad; tellMissedTurns later compares it with the status bar's to decide
// whether this screen must hear a turn.
std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(std::make_shared<UIView>(ScreenBounds()));
    UIViewControllerTurns::noteLaidOut(*this,
                                       UIApplication::sharedApplication().statusBarOrientation());
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  // The old view is unlinked only if it still names this controller; another controller may have
  // taken it since.
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

// Leaves the status bar's strip at the top. With a 320 x 480 screen and a 20-point bar, the frame
// becomes y 20, 320 x 460.
void UIViewController::loadView() {
  CGRect frame = ScreenBounds();
  if (!UIApplication::sharedApplication().statusBarHidden()) {
    frame.origin.y += kUIStatusBarHeight;
    frame.size.height -= kUIStatusBarHeight;
  }
  setView(std::make_shared<UIView>(frame));
}

// Creates the navigation item if needed but updates the tab item only if one exists; a tab item
// made later copies title_ itself.
void UIViewController::setTitle(std::string title) {
  title_ = std::move(title);
  navigationItem()->title = title_;
  if (tabBarItem_) tabBarItem_->title = title_;
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
  if (!navigationItem_) {
    navigationItem_ = std::make_shared<UINavigationItem>();
    navigationItem_->title = title_;
  }
  return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
  if (!tabBarItem_) {
    tabBarItem_ = std::make_shared<UITabBarItem>();
    tabBarItem_->title = title_;
  }
  return tabBarItem_;
}

void UIViewController::setTabBarItem(std::shared_ptr<UITabBarItem> item) {
  tabBarItem_ = std::move(item);
  // A tab bar parent redraws its items so the new one shows.
  if (auto* tabs = dynamic_cast<UITabBarController*>(parent_)) tabs->refreshTabBarItems();
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items,
                                       bool animated) {
  toolbarItems = std::move(items);
  UINavigationController* navigation = navigationController();
  // Only the top controller of a navigation stack owns the toolbar now. Others keep the items
  // until they are shown.
  if (navigation && navigation->topViewController().get() == this) {
    navigation->toolbar()->setItems(toolbarItems, animated);
  }
}

// The animated flag is ignored; only the edit button's system item, title and style follow the
// state.
void UIViewController::setEditing(bool editing, bool) {
  editing_ = editing;
  if (editButtonItem_) {
    editButtonItem_->systemItem = editing ? UIBarButtonSystemItemDone : UIBarButtonSystemItemEdit;
    editButtonItem_->title = editing ? "Done" : "Edit";
    editButtonItem_->style = editing ? UIBarButtonItemStyleDone : UIBarButtonItemStyleBordered;
  }
}

std::shared_ptr<UIBarButtonItem> UIViewController::editButtonItem() {
  if (editButtonItem_) return editButtonItem_;
  // The button captures the controller weakly, because the controller holds the button and a
  // strong capture would keep both alive. Each tap toggles editing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  editButtonItem_ = UIBarButtonItem::itemWithBarButtonSystemItem(
      editing_ ? UIBarButtonSystemItemDone : UIBarButtonSystemItemEdit, [weak](UIBarButtonItem&) {
        if (std::shared_ptr<UIViewController> self = weak.lock()) {
          self->setEditing(!self->editing(), true);
        }
      });
  editButtonItem_->style = editing_ ? UIBarButtonItemStyleDone : UIBarButtonItemStyleBordered;
  return editButtonItem_;
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  // Null, self and a current child that is not leaving change nothing. A child still leaving is
  // taken back: removeFromParentViewController drops it from leaving_ first. Callers send
  // didMoveToParentViewController themselves.
  if (!child || child.get() == this) return;
  if (child->parent_ == this && !isRemovingChild(*child)) return;
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  // forgetChild drops the parent's shared_ptr, which may be the last owner, so this keeps the
  // controller alive until the method returns.
  std::shared_ptr<UIViewController> self = shared_from_this();
  announceLeaving(*this);
  parent_->forgetChild(this);
  didMoveToParentViewController(nullptr);
}

void UIViewController::announceLeaving(UIViewController& leaving) {
  NSNotificationCenter::defaultCenter().postNotificationName(UIViewControllerWillLeaveNotification,
                                                             &leaving);
}

bool UIViewController::isWithin(const UIViewController& container) const {
  // Climbs through parents and, at a container's root, to its presenter. A screen presented from
  // inside `container` counts as within it.
  for (const UIViewController* at = this; at; at = at->parent_ ? at->parent_ : at->presenting_) {
    if (at == &container) return true;
  }
  return false;
}

void UIViewController::forgetChild(const UIViewController* child) {
  // The child may sit in either list, so both are searched.
  for (auto* list : {&children_, &leaving_}) {
    auto it =
        std::find_if(list->begin(), list->end(), [&](const auto& c) { return c.get() == child; });
    if (it == list->end()) continue;
    (*it)->parent_ = nullptr;
    list->erase(it);
  }
}

// The first half of a two-step removal. The child moves to leaving_ but keeps parent_, so it can
// still find its containers during the transition.
void UIViewController::beginRemovingChild(const std::shared_ptr<UIViewController>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  child->willMoveToParentViewController(nullptr);
  announceLeaving(*child);
  children_.erase(it);
  leaving_.push_back(child);
}

void UIViewController::endRemovingChild(const std::shared_ptr<UIViewController>& child,
                                        bool endAppearance) {
  // parent_ is cleared only if it still names this controller; the child may already have been
  // added elsewhere. The appearance ends before didMoveToParentViewController(nullptr).
  auto it = std::find(leaving_.begin(), leaving_.end(), child);
  const bool leaving = it != leaving_.end();
  if (leaving) {
    leaving_.erase(it);
    if (child->parent_ == this) child->parent_ = nullptr;
  }
  if (endAppearance) child->endAppearanceTransition();
  if (leaving) child->didMoveToParentViewController(nullptr);
}

bool UIViewController::isRemovingChild(const UIViewController& child) const {
  return std::any_of(leaving_.begin(), leaving_.end(),
                     [&](const auto& c) { return c.get() == &child; });
}

// Children not in `controllers` are removed. Kept ones are forgotten and re-added, so the final
// order is that of `controllers`. For example, old [A, B] and new [B, C] gives [B, C], and only C
// gets didMoveToParentViewController(this).
void UIViewController::replaceChildViewControllers(
    const std::vector<std::shared_ptr<UIViewController>>& controllers) {
  std::vector<std::shared_ptr<UIViewController>> old = children_;
  for (const auto& controller : old) {
    if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end()) {
      controller->willMoveToParentViewController(nullptr);
      controller->removeFromParentViewController();
    } else {
      forgetChild(controller.get());
    }
  }
  for (const auto& controller : controllers) {
    bool wasHere = std::find(old.begin(), old.end(), controller) != old.end();
    addChildViewController(controller);
    if (!wasHere) controller->didMoveToParentViewController(this);
  }
}

bool UIViewController::isAppearingOrAppeared() const {
  return appearance_ == UIAppearanceState::kAppeared ||
         appearance_ == UIAppearanceState::kAppearing;
}

UINavigationController* UIViewController::navigationController() const {
  return NearestAncestor<UINavigationController>(this);
}

UITabBarController* UIViewController::tabBarController() const {
  return NearestAncestor<UITabBarController>(this);
}

UISplitViewController* UIViewController::splitViewController() const {
  return NearestAncestor<UISplitViewController>(this);
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // A repeated begin in the same direction is ignored, but disappearing may start while
    // appearing, or the reverse. The view is loaded before viewWillAppear.
    if (isAppearingOrAppeared()) return;
    view();
    appearance_ = UIAppearanceState::kAppearing;
    appearanceAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (appearance_ == UIAppearanceState::kDisappeared ||
        appearance_ == UIAppearanceState::kDisappearing) {
      return;
    }
    appearance_ = UIAppearanceState::kDisappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  for (const auto& child : childViewControllersForAppearance()) {
    child->beginAppearanceTransition(appearing, animated);
  }
}

void UIViewController::endAppearanceTransition() {
  // Ends only a transition that was begun, using the animated flag it began with. Children end
  // after their parent.
  if (appearance_ == UIAppearanceState::kAppearing) {
    appearance_ = UIAppearanceState::kAppeared;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == UIAppearanceState::kDisappearing) {
    appearance_ = UIAppearanceState::kDisappeared;
    viewDidDisappear(appearanceAnimated_);
  } else {
    return;
  }
  for (const auto& child : childViewControllersForAppearance()) child->endAppearanceTransition();
}

void UIViewController::finishTransition(bool animated, std::function<void()> done) {
  if (!animated) {
    done();
    return;
  }
  // The empty block only supplies timing: `done` runs on the main run loop after
  // kTransitionDuration.
  UIView::animateWithDuration(kTransitionDuration, {}, [done = std::move(done)](bool) { done(); });
}

bool UIViewController::coversPresenter(const UIViewController& controller) {
  // On a phone every presentation covers its presenter. On a tablet, sheets leave it visible, so
  // it gets no disappear callbacks.
  return !UIDeviceIsPad() || controller.modalPresentationStyle == UIModalPresentationFullScreen ||
         controller.modalPresentationStyle == UIModalPresentationCurrentContext;
}

CGRect UIViewController::presentationFrame(const UIViewController& controller) const {
  // A presentation made while the interface is turned takes the turned screen. A shown status
  // bar keeps its strip at the top, above the presented screen, unless that screen asks for the
  // whole screen (a player, the camera).
  const UIApplication& application = UIApplication::sharedApplication();
  // Taken from the status bar's orientation, so this must run after any turn made for the
  // presentation.
  const CGRect screen = UIScreenBoundsForInterfaceOrientation(application.statusBarOrientation());
  CGRect below = screen;
  if (!application.statusBarHidden()) {
    below.origin.y += kUIStatusBarHeight;
    below.size.height -= kUIStatusBarHeight;
  }
  const CGRect whole = controller.wantsFullScreenLayout ? screen : below;
  if (!UIDeviceIsPad()) return whole;
  // A form sheet ignores the status bar and is centred on the full screen. On a 768 x 1024 screen
  // it sits at (114, 202).
  if (controller.modalPresentationStyle == UIModalPresentationFormSheet) {
    const CGSize size = {540, 620};
    return {{(screen.size.width - size.width) / 2, (screen.size.height - size.height) / 2}, size};
  }
  if (controller.modalPresentationStyle == UIModalPresentationPageSheet) {
    // At most 768 wide and centred across: on a 1024-wide turned screen, x is (1024 - 768) / 2 =
    // 128.
    const CGFloat width = std::min<CGFloat>(768, whole.size.width);
    return {{(whole.size.width - width) / 2, whole.origin.y}, {width, whole.size.height}};
  }
  return whole;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller,
                                             bool animated, std::function<void()> completion) {
  if (!controller) return;
  // Showing a controller twice, or presenting oneself, throws. A root container that already
  // presents something ignores the call silently.
  if (controller->presenting_ || controller->parent_ || controller.get() == this) {
    throw std::logic_error("presenting a controller that is already shown");
  }
  UIViewController* presenter = this;
  while (presenter->parent_) presenter = presenter->parent_;
  if (presenter->presented_) return;
  // The new screen comes up over the popovers, which close without a word to their delegates:
  // left open, one would lie over it. A popover whose screen presents stays, under what it
  // presents.
  if (UIDeviceIsPad()) {
    for (const auto& popover : UIPopoverController::visiblePopovers()) {
      if (popover->contentViewController().get() != presenter) {
        popover->dismissPopoverAnimated(animated);
      }
    }
  }
  // A tablet's sheet leaves the screen around it as it stands.
  if (coversPresenter(*controller)) UIViewControllerTurns::turnForPresenting(*controller);
  presenter->presented_ = controller;
  controller->presenting_ = presenter;
  controller->view()->setFrame(presentationFrame(*controller));
  // Its view stands outside any window: it is laid out on the next turn, as a window is.
  controller->view()->setNeedsLayout();
  bool hidesPresenter = coversPresenter(*controller);
  if (hidesPresenter) presenter->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  // A presenter not owned by a shared_ptr gives null here, and its end of the transition is
  // skipped.
  std::shared_ptr<UIViewController> keepPresenter = presenter->weak_from_this().lock();
  finishTransition(animated,
                   [controller, keepPresenter, hidesPresenter, completion = std::move(completion)] {
                     controller->endAppearanceTransition();
                     if (hidesPresenter && keepPresenter) keepPresenter->endAppearanceTransition();
                     if (completion) completion();
                   });
}

void UIViewController::presentModalViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
  presentViewController(controller, animated);
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
  // Dismisses everything above the outermost container if it presents something, otherwise above
  // its presenter. If A presents B and B presents C, B's call and C's call both dismiss only C,
  // while A's dismisses B and C.
  UIViewController* target = this;
  while (target->parent_) target = target->parent_;
  if (!target->presented_) target = target->presenting_;
  if (!target) return;
  std::vector<std::shared_ptr<UIViewController>> chain;
  for (auto p = target->presented_; p; p = p->presented_) chain.push_back(p);
  // Only the lowest dismissed screen decides whether the target reappears.
  bool reappears = coversPresenter(*chain.front());
  for (const auto& p : chain) announceLeaving(*p);
  // Disappearance begins with the topmost screen.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->beginAppearanceTransition(false, animated);
  }
  if (reappears) target->beginAppearanceTransition(true, animated);
  // The links are cut at once, so the chain vector keeps the screens alive until the callbacks
  // run.
  for (const auto& p : chain) {
    p->presenting_ = nullptr;
    p->presented_.reset();
  }
  target->presented_.reset();
  std::shared_ptr<UIViewController> keepTarget = target->weak_from_this().lock();
  finishTransition(animated, [chain, keepTarget, reappears, completion = std::move(completion)] {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->endAppearanceTransition();
    if (reappears && keepTarget) keepTarget->endAppearanceTransition();
    // A turn of the device that the presented screen did not follow reaches the screen below,
    // which is laid out for the turns made over it.
    attemptRotationToDeviceOrientation();
    UIViewControllerTurns::tellMissedTurns();
    if (completion) completion();
  });
}

void UIViewController::dismissModalViewControllerAnimated(bool animated) {
  dismissViewControllerAnimated(animated);
}

// True when any of the four orientations is accepted.
bool UIViewController::shouldAutorotate() { return supportedInterfaceOrientations() != 0; }

unsigned UIViewController::supportedInterfaceOrientations() {
  unsigned mask = 0;
  for (UIInterfaceOrientation o :
       {UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft,
        UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationPortraitUpsideDown}) {
    // Each accepted orientation sets the bit at its own enum value.
    if (shouldAutorotateToInterfaceOrientation(o)) mask |= 1u << o;
  }
  return mask;
}

UIInterfaceOrientation UIViewController::interfaceOrientation() const {
  return UIApplication::sharedApplication().statusBarOrientation();
}

UIResponder* UIViewController::nextResponder() const {
  // A view in a hierarchy passes events to its superview. Otherwise they go to the parent, never
  // to a presenter.
  if (view_) {
    if (UIView* superview = view_->superview()) return superview;
  }
  return parent_;
}

}  // namespace lumra
