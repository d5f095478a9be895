/*
 * Treats the first child as master and the second as detail, and decides for each orientation
 * whether the master is hidden. updateForInterfaceOrientation is the one decision point; it runs
 * on loading the view, on rotation and after the children are replaced. It asks the delegate,
 * creates or drops the bar button item and popover, sends appearance transitions to the master
 * when on screen, then lays out the panes.
 */
#include "platform/UIKit/UISplitViewController.h"

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

std::shared_ptr<UIViewController> UISplitViewController::master() const {
  const auto& panes = childViewControllers();
  // With no children there is no master.
  return panes.empty() ? nullptr : panes[0];
}

std::shared_ptr<UIViewController> UISplitViewController::detail() const {
  const auto& panes = childViewControllers();
  // With fewer than two children there is no detail.
  return panes.size() < 2 ? nullptr : panes[1];
}

std::vector<std::shared_ptr<UIViewController>>
UISplitViewController::childViewControllersForAppearance() const {
  std::vector<std::shared_ptr<UIViewController>> visible;
  // A hidden master is left out of the parent's appearance forwarding; its appear and disappear
  // transitions come from updateForInterfaceOrientation instead.
  if (auto m = master(); m && !masterHidden_) visible.push_back(m);
  if (auto d = detail()) visible.push_back(d);
  return visible;
}

void UISplitViewController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
  // The list is copied because removeFromParentViewController changes the children being iterated.
  std::vector<std::shared_ptr<UIViewController>> old = childViewControllers();
  for (const auto& controller : old) controller->removeFromParentViewController();
  for (const auto& controller : controllers) {
    addChildViewController(controller);
    controller->didMoveToParentViewController(this);
  }
  // Without a loaded view, the layout waits for loadView.
  if (isViewLoaded()) updateForInterfaceOrientation(interfaceOrientation());
}

void UISplitViewController::loadView() {
  UIViewController::loadView();
  updateForInterfaceOrientation(interfaceOrientation());
}

void UISplitViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                             TimeInterval) {
  updateForInterfaceOrientation(orientation);
}

void UISplitViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation,
                                                                      TimeInterval) {
  layoutPanes();
}

void UISplitViewController::updateForInterfaceOrientation(UIInterfaceOrientation orientation) {
  auto m = master();
  // Without a delegate answer, the master is hidden in every orientation except landscape.
  bool hide = !UIInterfaceOrientationIsLandscape(orientation);
  if (m && delegate) {
    if (auto answer = delegate->splitViewControllerShouldHideViewControllerInOrientation(
            *this, *m, orientation)) {
      hide = *answer;
    }
  }
  // A hidden state with no item also counts as a change. If the children are empty in portrait,
  // masterHidden_ becomes true without an item, and a master added later still gets its item and
  // popover.
  bool changed = hide != masterHidden_ || (hide && !barButtonItem_);
  bool onScreen = isAppearingOrAppeared();
  if (m && changed) {
    if (hide) {
      barButtonItem_ = std::make_shared<UIBarButtonItem>();
      // Each hide makes a new item and popover, both holding the current master.
      popover_ = std::make_shared<UIPopoverController>(m);
      if (delegate) {
        delegate->splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
            *this, *m, barButtonItem_, popover_);
      }
      // A disappear transition goes out only if the master was visible and this controller is on
      // screen.
      if (onScreen && !masterHidden_) {
        m->beginAppearanceTransition(false, false);
        m->endAppearanceTransition();
      }
    } else {
      // The delegate hears of invalidation only when an item was handed out.
      if (delegate && barButtonItem_) {
        delegate->splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
            *this, *m, barButtonItem_);
      }
      barButtonItem_.reset();
      popover_.reset();
      if (onScreen && masterHidden_) {
        m->beginAppearanceTransition(true, false);
        m->endAppearanceTransition();
      }
    }
  }
  // This is set even without a master, which is what the !barButtonItem_ check above relies on.
  masterHidden_ = hide;
  layoutPanes();
}

void UISplitViewController::layoutPanes() {
  if (!isViewLoaded()) return;
  std::shared_ptr<UIView> root = view();
  CGRect bounds = root->bounds();
  auto m = master();
  auto d = detail();
  if (m) {
    std::shared_ptr<UIView> masterView = m->view();
    if (masterHidden_) {
      // The master view is removed only while it is a direct subview of the root.
      if (masterView->superview() == root.get()) masterView->removeFromSuperview();
    } else {
      masterView->setFrame({bounds.origin, {kMasterWidth, bounds.size.height}});
      // Index 0 keeps the master below the other subviews.
      root->insertSubviewAtIndex(masterView, 0);
    }
  }
  if (d) {
    std::shared_ptr<UIView> detailView = d->view();
    CGRect pane = bounds;
    if (m && !masterHidden_) {
      // Leaves a 1-point gap after the master: on a 1024-wide root the detail starts at 321 and is
      // 703 wide.
      pane.origin.x += kMasterWidth + 1;
      pane.size.width -= kMasterWidth + 1;
    }
    detailView->setFrame(pane);
    root->addSubview(detailView);
  }
}

}  // namespace lumra
