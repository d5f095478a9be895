/*
 * Runs the tablet's detail pane. Until a viewer controller is set it shows a welcome image. Once
 * one is set, it embeds the viewer's view, builds the toolbar from the viewer's DetailPaneViewer
 * items and titles the pane with the viewer's file name. configureView lays out both the welcome
 * image and the embedded viewer; it runs after load, on appearing, around rotation and on each
 * viewer change, and does nothing before the view is loaded. On system 5.0 and later the pane
 * makes its own popover over the shared navigation controller and an "操作" button that toggles it;
 * below 5.0 it uses the popover and button the split view hands it.
 */
#include "core/DetailViewController.h"

#include <cstdio>

#include "core/DetailPaneViewer.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

namespace {

constexpr CGSize kMasterPopoverSize = {320, 600};

// Parses "major.minor" with sscanf; a missing part stays 0. For example, "4.3" against (5, 0)
// gives 4 < 5, so true; "5.1" against (5, 1) gives 1 < 1, so false; "5" against (5, 1) reads minor
// as 0, so true.
bool systemVersionBelow(int major, int minor) {
  int parts[2] = {0, 0};
  std::sscanf(UIDevice::currentDevice().systemVersion().c_str(), "%d.%d", &parts[0], &parts[1]);
  return parts[0] != major ? parts[0] < major : parts[1] < minor;
}

}  // namespace

DetailViewController::DetailViewController() { setTitle(kWelcomeTitle); }

void DetailViewController::loadView() {
  UIScreen* screen = UIScreen::mainScreen();
  // With no main screen the root takes a 768 by 1024 frame, and the autoresizing mask then lets it
  // follow the pane.
  auto root = std::make_shared<UIView>(screen ? screen->bounds() : CGRectMake(0, 0, 768, 1024));
  root->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  std::shared_ptr<UIImage> welcome = UIImage::imageNamed("welcome.png");
  // When the named image cannot be loaded, the image made by name at the welcome size stands in.
  if (!welcome)
    welcome = UIImage::imageWithNameSize("welcome.png", {kWelcomeWidth, kWelcomeHeight});
  welcomeImgView = std::make_shared<UIImageView>(welcome);
  root->addSubview(welcomeImgView);
  setView(root);
}

void DetailViewController::viewDidLoad() {
  popoverContentArray.clear();
  std::shared_ptr<UIImage> pattern = UIImage::imageNamed("welcome_bg.png");
  if (!pattern) pattern = UIImage::imageWithNameSize("welcome_bg.png", {16, 16});
  view()->setBackgroundColor(UIColor::colorWithPatternImage(*pattern));
  // From 5.0 on, the master list is reached through a popover built here rather than through the
  // split view's callbacks, which return early on those systems.
  if (!systemVersionBelow(5, 0)) {
    if (auto root = ShellServices::shared().navigationController.lock()) {
      masterPopoverController = std::make_shared<UIPopoverController>(root);
      masterPopoverController->setPopoverContentSize(kMasterPopoverSize, false);
    }
    operationButton = UIBarButtonItem::itemWithTitle(
        "操作", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { operationButtonClick(); });
    navigationItem()->setLeftBarButtonItem(operationButton, false);
  }
  configureView();
}

void DetailViewController::viewDidAppear(bool animated) {
  configureView();
  UIViewController::viewDidAppear(animated);
  if (UIDeviceIsPad()) {
    Static::showGuideOnFirshLogin(*this);
  }
}

void DetailViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                            TimeInterval duration) {
  configureView();
  UIViewController::willRotateToInterfaceOrientation(orientation, duration);
}

void DetailViewController::willAnimateRotationToInterfaceOrientation(
    UIInterfaceOrientation orientation, TimeInterval duration) {
  // Sent once the pane took the turned size: the viewer is laid out again for it.
  configureView();
  UIViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

void DetailViewController::setChildViewController(std::shared_ptr<UIViewController> viewer) {
  // The right bar item is cleared on every change, even when the same viewer is set again.
  navigationItem()->setRightBarButtonItem(nullptr, true);
  UINavigationController* stack = navigationController();
  if (childViewController_) {
    // The viewer leaves the screens (another file, a sign-out): what it put over the pane goes.
    if (childViewController_ != viewer) announceLeaving(*childViewController_);
    if (childViewController_->isViewLoaded()) childViewController_->view()->removeFromSuperview();
    childViewController_.reset();
    setTitle(kWelcomeTitle);
    setToolbarItems({}, true);
    if (stack) stack->setToolbarHidden(true, false);
  }
  if (viewer) {
    childViewController_ = viewer;
    // This first pass sizes the viewer's view before it is added to the pane; the pass after the
    // if also runs when viewer is null, placing the welcome image alone.
    configureView();
    view()->addSubview(viewer->view());
    if (stack) stack->setToolbarHidden(false, false);
    if (auto* pane = dynamic_cast<DetailPaneViewer*>(viewer.get())) {
      auto flexible = [] {
        return UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
      };
      std::vector<std::shared_ptr<UIBarButtonItem>> items;
      // Null items are dropped but both flexible spaces are always kept, so a viewer lacking an
      // item still gets its others spread apart.
      for (auto item :
           {pane->actionItem(), flexible(), pane->favoritesItem(), flexible(), pane->shareItem()}) {
        if (item) items.push_back(std::move(item));
      }
      setToolbarItems(std::move(items), true);
      // A viewer with no file name leaves the pane with an empty title.
      setTitle(pane->viewerFileName().value_or(""));
    }
  }
  configureView();
  // Below 5.1 the master popover is closed once a viewer is chosen, even when nothing was shown.
  if (systemVersionBelow(5, 1) && masterPopoverController) {
    masterPopoverController->dismissPopoverAnimated(true);
  }
}

void DetailViewController::configureView() {
  if (!isViewLoaded()) return;
  const UIInterfaceOrientation orientation =
      UIApplication::sharedApplication().statusBarOrientation();
  const bool landscape = orientation == UIInterfaceOrientationLandscapeLeft ||
                         orientation == UIInterfaceOrientationLandscapeRight;
  const CGFloat height = view()->frame().size.height;
  if (welcomeImgView) {
    // In portrait the image is shifted 128 points left; vertically it is centred and then raised
    // 20 points, so y = (height - image height) / 2 - 20.
    welcomeImgView->setFrame(CGRectMake(landscape ? 0 : -128, (height - kWelcomeHeight) * 0.5 - 20,
                                        kWelcomeWidth, kWelcomeHeight));
  }
  if (childViewController_) {
    // The viewer's view is a subview of the pane's: it fills the pane's bounds (the pane's frame
    // already lies below the navigation bar) and follows the pane's size.
    const std::shared_ptr<UIView> viewer = childViewController_->view();
    viewer->setFrame(view()->bounds());
    viewer->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    if (auto* pane = dynamic_cast<DetailPaneViewer*>(childViewController_.get())) {
      // The result is ignored: a viewer that does not answer simply keeps the frame set above.
      pane->updateFrame();
    }
  }
}

void DetailViewController::operationButtonClick() {
  // Without a popover (below 5.0, before the split view hands one over) the button does nothing.
  if (!masterPopoverController) return;
  if (masterPopoverController->isPopoverVisible()) {
    masterPopoverController->dismissPopoverAnimated(false);
  } else {
    masterPopoverController->presentPopoverFromBarButtonItem(operationButton,
                                                             UIPopoverArrowDirectionUp, true);
  }
}

std::optional<bool> DetailViewController::splitViewControllerShouldHideViewControllerInOrientation(
    UISplitViewController&, UIViewController&, UIInterfaceOrientation) {
  if (masterPopoverController && masterPopoverController->isPopoverVisible()) {
    masterPopoverController->dismissPopoverAnimated(false);
    operationButtonClick();
  }
  // Always answers true, so the master list is hidden in every orientation.
  return true;
}

void DetailViewController::
    splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
        UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& item,
        const std::shared_ptr<UIPopoverController>& popover) {
  // Only below 5.0 is the split view's button taken; it gets the same title as the one built in
  // viewDidLoad.
  if (!systemVersionBelow(5, 0)) return;
  item->title = "操作";
  navigationItem()->setLeftBarButtonItem(item, true);
  masterPopoverController = popover;
}

void DetailViewController::splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
    UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>&) {
  if (!systemVersionBelow(5, 0)) return;
  // When the master shows again, the button and popover the split view handed over are dropped
  // together.
  navigationItem()->setLeftBarButtonItem(nullptr, true);
  masterPopoverController.reset();
}

}  // namespace lumra
