#pragma once

#include <memory>
#include <optional>

#include "core/ShareListScreen.h"
#include "platform/UIKit/UIViewController.h"
#include "share/CZSegmentControl.h"

namespace lumra {

class HotFileListViewController;
class ShareCateViewController;

// The root of the hot-share tab: a two-segment control on top ("热门推荐", "分类") and below it
// either the hot list or the category page; only their views are swapped, each keeps its data.
// Records how long the tab was on screen and which segment the user picked. Main thread only.
class ShareListViewController : public UIViewController,
                                public ShareListScreen,
                                public CZSegmentControlDelegate {
 public:
  static constexpr CGFloat kSegmentHeight = 44;

  ShareListViewController();
  ~ShareListViewController() override;
  const char* className() const override { return "ShareListViewController"; }

  std::shared_ptr<HotFileListViewController> hotFileList() const { return hotFileList_; }
  std::shared_ptr<ShareCateViewController> shareCateViewController() const { return cate_; }
  std::shared_ptr<CZSegmentControl> segmentedControl;
  // When the screen appeared, in seconds since 1970; 0 while it is not on screen.
  double timePassedMs = 0;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  void setupSegmentedControl();
  // Lays both child views out under the control.
  void updateFrame();
  void segmentedChanged(std::size_t index) override;

  // What the tab reset reads and does.
  std::optional<long> selectedSegment() const override;
  void selectSegment(long segment) override;
  void resetAHover() override;
  std::shared_ptr<UITableViewController> hotFileListViewController() override;
  bool hotListHasMoreButton() const override;

 private:
  std::shared_ptr<HotFileListViewController> hotFileList_;
  std::shared_ptr<ShareCateViewController> cate_;
};

}  // namespace lumra
