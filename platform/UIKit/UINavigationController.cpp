/*
 * Runs a navigation stack on UIViewController's child list: the last child is the top screen,
 * whose view sits beneath a navigation bar and a toolbar that mirror the stack's items. Every
 * push, pop or replacement goes through transition. It resyncs the bars, lays out the coming view
 * and begins appearance callbacks while on screen. It then leaves the callbacks' ends, and a
 * leaving controller's removal, to the block handed to finishTransition. layoutContent sizes the
 * content from the bars' hidden and translucent states and does nothing until the view is loaded.
 */
#include "platform/UIKit/UINavigationController.h"

#include <algorithm>
#include <stdexcept>

#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIViewControllerTurns.h"

namespace lumra {
namespace {

// How much of the status bar's strip lies above the view on screen: what a full-screen
// screen's content extends up under.
CGFloat statusBarStripAbove(const UIView& view) {
  // An attached view is measured in window coordinates; a detached one uses its own frame origin.
  // The clamp counts a top at or below the status bar's height as the whole strip, a top of 5 as 5
  // points, and a negative top as none.
  const CGFloat top =
      view.superview() ? view.convertPointToView(CGPointZero, nullptr).y : view.frame().origin.y;
  return std::clamp<CGFloat>(top, 0, kUIStatusBarHeight);
}

}  // namespace

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root)
    : navigationBar_(std::make_shared<UINavigationBar>()), toolbar_(std::make_shared<UIToolbar>()) {
  // Hidden to match toolbarHidden_'s initial true; only setToolbarHidden shows it.
  toolbar_->hidden = true;
  // The root becomes the first child, and the bars are filled from it before any view loads.
  if (root) addChildViewController(root);
  syncBars();
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() { return navigationBar_; }

std::shared_ptr<UIToolbar> UINavigationController::toolbar() { return toolbar_; }

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  const auto& stack = childViewControllers();
  return stack.empty() ? nullptr : stack.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
  auto top = topViewController();
  if (top && top->presentedViewController()) return top->presentedViewController();
  return top;
}

// Appearance forwarding names only the top controller; the screens lower in the stack are not
// told.
std::vector<std::shared_ptr<UIViewController>>
UINavigationController::childViewControllersForAppearance() const {
  auto top = topViewController();
  if (!top) return {};
  return {top};
}

void UINavigationController::loadView() {
  UIViewController::loadView();
  std::shared_ptr<UIView> root = view();
  navigationBar_->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  toolbar_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
  root->addSubview(navigationBar_);
  root->addSubview(toolbar_);
  // The top's view goes in at index 0, beneath both bars, so a translucent bar draws over content
  // that runs under it.
  if (auto top = topViewController()) root->insertSubviewAtIndex(top->view(), 0);
  layoutContent();
}

void UINavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  CGRect bounds = view()->bounds();
  navigationBar_->hidden = navigationBarHidden_;
  toolbar_->hidden = toolbarHidden_;
  // Bars get their frames even while hidden, so showing one needs no other step than this layout.
  navigationBar_->setFrame({bounds.origin, {bounds.size.width, kBarHeight}});
  toolbar_->setFrame({{bounds.origin.x, bounds.origin.y + bounds.size.height - kBarHeight},
                      {bounds.size.width, kBarHeight}});
  // Content runs on beneath a translucent bar; a full-screen screen reaches up under the
  // status bar too, where no opaque bar stands between.
  CGRect content = bounds;
  // With 480 points of bounds, an opaque bar and a shown opaque toolbar, content starts at 44 and
  // is 392 high. A hidden or translucent bar gives its 44 points back.
  const bool barCovers = !navigationBarHidden_ && !navigationBar_->translucent();
  if (barCovers) {
    content.origin.y += kBarHeight;
    content.size.height -= kBarHeight;
  }
  if (!toolbarHidden_ && !toolbar_->translucent()) content.size.height -= kBarHeight;
  auto top = topViewController();
  // A full-screen top reaches up by the status-bar strip above this view only when no opaque bar
  // covers it.
  if (top && top->wantsFullScreenLayout && !barCovers) {
    const CGFloat under = statusBarStripAbove(*view());
    content.origin.y -= under;
    content.size.height += under;
  }
  // An unloaded top view is left alone; transition loads it and lays out again.
  if (top && top->isViewLoaded()) {
    top->view()->setFrame(content);
    top->view()->autoresizingMask =
        UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  }
}

// Rebuilds the bar's stack from every child in order, so the bar's top and back items follow the
// top two controllers. The toolbar shows the top controller's items only.
void UINavigationController::syncBars() {
  std::vector<std::shared_ptr<UINavigationItem>> items;
  for (const auto& controller : childViewControllers()) {
    items.push_back(controller->navigationItem());
  }
  navigationBar_->setItems(std::move(items));
  auto top = topViewController();
  toolbar_->setItems(top ? top->toolbarItems : std::vector<std::shared_ptr<UIBarButtonItem>>{});
}

void UINavigationController::transition(const std::shared_ptr<UIViewController>& from,
                                        const std::shared_ptr<UIViewController>& to, bool animated,
                                        bool fromLeaves) {
  // The bars sync even when the top is unchanged, as when setViewControllers keeps the top but
  // changes the screens below it.
  syncBars();
  if (from == to) return;
  if (to && isViewLoaded()) {
    // The screen that comes has its size before its viewWillAppear, as on the phone: a screen
    // that scrolls to its end there measures what it will show.
    to->view();
    layoutContent();
  }
  // Callbacks and turns run only while this controller is appearing or has appeared; off screen
  // the views just swap.
  bool onScreen = isAppearingOrAppeared();
  // A screen pushed over a turned interface is asked first whether it takes the orientation.
  if (onScreen && to && !fromLeaves) UIViewControllerTurns::turnForPushing(*to);
  if (to && delegate)
    delegate->navigationControllerWillShowViewControllerAnimated(*this, *to, animated);
  // The leaving screen's disappearance begins before the coming screen's appearance.
  if (onScreen && from) from->beginAppearanceTransition(false, animated);
  if (onScreen && to) to->beginAppearanceTransition(true, animated);
  if (isViewLoaded()) {
    // Views swap only once this view exists; otherwise loadView inserts the top's view later.
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    if (to) view()->insertSubviewAtIndex(to->view(), 0);
    layoutContent();
  }
  // The block holds a strong reference, which keeps this controller alive until the block runs.
  std::shared_ptr<UIViewController> self = shared_from_this();
  // The first argument is true only for an animated transition on screen.
  finishTransition(onScreen && animated, [self, from, to, onScreen, animated, fromLeaves] {
    auto* navigation = static_cast<UINavigationController*>(self.get());
    // A leaving controller finishes its removal here and is given onScreen, in place of the
    // endAppearanceTransition that a controller staying in the stack receives.
    if (from && fromLeaves) {
      navigation->endRemovingChild(from, onScreen);
    } else if (onScreen && from) {
      from->endAppearanceTransition();
    }
    if (onScreen && to) to->endAppearanceTransition();
    // The screen a pop returns to follows the device, and hears the turns made over it.
    if (onScreen && to && fromLeaves) UIViewControllerTurns::turnForPopping(*to);
    if (to && navigation->delegate) {
      navigation->delegate->navigationControllerDidShowViewControllerAnimated(*navigation, *to,
                                                                              animated);
    }
  });
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller,
                                                bool animated) {
  if (!controller) return;
  // A controller still on its way out of this stack may come back.
  if (controller->parentViewController() && !isRemovingChild(*controller)) {
    throw std::logic_error("pushing a controller that already has a parent");
  }
  auto from = topViewController();
  // Adding first makes it the top before transition syncs the bars.
  addChildViewController(controller);
  controller->didMoveToParentViewController(this);
  transition(from, controller, animated, false);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  // The root is never popped.
  if (childViewControllers().size() < 2) return nullptr;
  auto from = topViewController();
  // After beginRemovingChild, topViewController answers the controller below. The popped one keeps
  // its parent until the transition ends.
  beginRemovingChild(from);
  transition(from, topViewController(), animated, true);
  return from;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
  const auto& stack = childViewControllers();
  auto it = std::find(stack.begin(), stack.end(), controller);
  if (it == stack.end()) return {};
  // For a stack A, B, C, D popped to B, this holds C and D. Popping to the top itself pops
  // nothing.
  std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack.end());
  if (popped.empty()) return {};
  auto from = topViewController();
  // Controllers between the target and the top leave at once without appearance callbacks; only
  // the top goes through a transition.
  for (const auto& gone : popped) {
    if (gone == from) continue;
    gone->willMoveToParentViewController(nullptr);
    gone->removeFromParentViewController();
  }
  beginRemovingChild(from);
  transition(from, topViewController(), animated, true);
  return popped;
}

std::vector<std::shared_ptr<UIViewController>>
UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (childViewControllers().empty()) return {};
  return popToViewController(childViewControllers().front(), animated);
}

void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
  auto from = topViewController();
  // The old top leaves only when it is absent from the new list; if it stays, even at another
  // position, no removal begins.
  const bool fromLeaves =
      from && std::find(controllers.begin(), controllers.end(), from) == controllers.end();
  if (fromLeaves) beginRemovingChild(from);
  replaceChildViewControllers(controllers);
  transition(from, topViewController(), animated, fromLeaves);
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
  // The animated flag changes nothing; the layout changes at once.
  navigationBarHidden_ = hidden;
  layoutContent();
}

void UINavigationController::setToolbarHidden(bool hidden, bool) {
  toolbarHidden_ = hidden;
  layoutContent();
}

// With an empty stack the base class's mask applies.
unsigned UINavigationController::supportedInterfaceOrientations() {
  std::shared_ptr<UIViewController> top = topViewController();
  return top ? top->supportedInterfaceOrientations()
             : UIViewController::supportedInterfaceOrientations();
}

}  // namespace lumra
