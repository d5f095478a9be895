/*
 * Builds the hot-share tab's root screen. The constructor creates the hot list and the category
 * page up front and gives both a back pointer to this screen. The destructor clears those pointers
 * because the children are shared and may outlive it. viewDidLoad adds the segment control and the
 * hot list view, and segmentedChanged swaps which child view sits under the control while both
 * controllers stay alive. viewDidAppear and viewDidDisappear bracket the time on screen for a
 * usage event.
 */
#include "share/ShareListViewController.h"

#include <cstdio>

#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/MainViewController.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "share/HotFileListViewController.h"
#include "share/HotShareLayout.h"
#include "share/ShareCateViewController.h"

namespace lumra {
namespace {

// Falls back to imageWithNameSize with a 160 by 44 size, half the width of the 320-point control,
// when imageNamed finds nothing by that name.
std::shared_ptr<UIImage> shareListImage(const char* name) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  return image ? image : UIImage::imageWithNameSize(name, {160, 44});
}

}  // namespace

ShareListViewController::ShareListViewController()
    : hotFileList_(std::make_shared<HotFileListViewController>()),
      cate_(std::make_shared<ShareCateViewController>()) {
  hotFileList_->setShareListViewController(this);
  cate_->setShareListViewController(this);
}

ShareListViewController::~ShareListViewController() {
  // The control may outlive this screen through other shared owners, so its raw delegate pointer
  // is cleared first.
  if (segmentedControl) segmentedControl->delegate = nullptr;
  hotFileList_->setShareListViewController(nullptr);
  cate_->setShareListViewController(nullptr);
}

void ShareListViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (std::shared_ptr<UIImage> background = UIImage::imageNamed("bg_user.png")) {
    view()->setBackgroundColor(UIColor::colorWithPatternImage(*background));
  }
  if (UINavigationController* stack = navigationController()) {
    stack->setNavigationBarHidden(true, false);
  }
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("返回", UIBarButtonItemStylePlain);
  setupSegmentedControl();
  // Only the hot list view is added at first, matching selectedSegmentIndex 0. The category view
  // is added later by segmentedChanged.
  view()->addSubview(hotFileList_->view());
  updateFrame();
}

void ShareListViewController::setupSegmentedControl() {
  segmentedControl = std::make_shared<CZSegmentControl>(
      std::vector<CZSegmentControl::Item>{std::string("热门推荐"), std::string("分类")},
      CZSegmentControl::kImageType);
  segmentedControl->normalImageItems = {shareListImage("left_normal.png"),
                                        shareListImage("right_normal.png")};
  segmentedControl->highlightImageItems = {shareListImage("left_press.png"),
                                           shareListImage("right_press.png")};
  segmentedControl->selectedSegmentIndex = 0;
  // The control is fixed at 320 points wide and kSegmentHeight tall, while the children below
  // follow the full bounds width.
  segmentedControl->setFrame(CGRectMake(0, 0, 320, kSegmentHeight));
  segmentedControl->setSelectedItemColor(UIColor::whiteColor());
  segmentedControl->setUnselectedItemColor(UIColor::whiteColor());
  segmentedControl->setFont(UIFont::systemFontOfSize(16));
  segmentedControl->delegate = this;
  view()->addSubview(segmentedControl);
}

void ShareListViewController::updateFrame() {
  const CGRect bounds = view()->bounds();
  // For example, bounds of 320 by 460 give both children the frame (0, 44, 320, 416).
  const CGRect below =
      CGRectMake(0, kSegmentHeight, bounds.size.width, bounds.size.height - kSegmentHeight);
  // Both follow the screen when the tab resizes it.
  for (const std::shared_ptr<UIView>& child : {hotFileList_->view(), cate_->view()}) {
    child->setFrame(below);
    child->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  }
}

void ShareListViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (UINavigationController* stack = navigationController()) {
    // Hides the bar again each time, because lists pushed from the category page turn it back on.
    stack->setNavigationBarHidden(true, animated);
  }
  updateFrame();
  std::shared_ptr<MainViewController> tabs = AppDelegate::sharedAppDelegate().mainViewController;
  // Refetches the hot list when the main tab screen reports a pushed file, and only while the hot
  // list is the main list.
  if (tabs && tabs->hasPushFile && hotFileList_->isMainHotList()) hotFileList_->getHotFileList();
}

void ShareListViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // Stored in seconds despite the field's name; viewDidDisappear subtracts it from the current
  // time.
  timePassedMs = Date::now().secondsSince1970;
}

void ShareListViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // A disappear without a matching appear finds 0 and logs nothing, and resetting to 0 afterwards
  // stops a second disappear from logging again. For example, appearing at 1000.0 and disappearing
  // at 1012.5 logs "12.500000".
  if (timePassedMs <= 0) return;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", Date::now().secondsSince1970 - timePassedMs);
  CLog::logUsageEvent("hot_share_view_duration", seconds);
  timePassedMs = 0;
}

bool ShareListViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return HotShareLayout::shouldAutorotate(orientation);
}

void ShareListViewController::segmentedChanged(std::size_t index) {
  // Lays out first, so the view added next already has its frame. Any index other than 0 or 1 only
  // re-lays out and logs nothing.
  updateFrame();
  if (index == 0) {
    CLog::logUsageEvent("hot_share_recommend", "-");
    view()->addSubview(hotFileList_->view());
    cate_->view()->removeFromSuperview();
  } else if (index == 1) {
    CLog::logUsageEvent("hot_share_category", "-");
    hotFileList_->view()->removeFromSuperview();
    view()->addSubview(cate_->view());
  }
}

std::optional<long> ShareListViewController::selectedSegment() const {
  if (!segmentedControl) return std::nullopt;
  return segmentedControl->selectedSegmentIndex;
}

// Ignores negative segments and a screen without the control. Otherwise it sets the index, calls
// segmentedChanged itself to swap the views and log, and asks the control to redraw.
void ShareListViewController::selectSegment(long segment) {
  if (!segmentedControl || segment < 0) return;
  segmentedControl->selectedSegmentIndex = segment;
  segmentedChanged(static_cast<std::size_t>(segment));
  segmentedControl->setNeedsDisplay();
}

void ShareListViewController::resetAHover() { cate_->resetAHover(); }

std::shared_ptr<UITableViewController> ShareListViewController::hotFileListViewController() {
  return hotFileList_;
}

bool ShareListViewController::hotListHasMoreButton() const {
  // True only when the hot list currently holds a more button.
  return hotFileList_->moreButton != nullptr;
}

}  // namespace lumra
