#pragma once

#include <memory>
#include <vector>

#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UIBarButtonItem;
class UIImageView;
class UIPopoverController;

// The tablet's detail pane: shows one viewer screen (a controller that mixes in
// DetailPaneViewer) with its toolbar and the file name as title, or the welcome picture when
// empty; keeps the master list (the root navigation stack) in a popover opened from "操作".
class DetailViewController : public UIViewController, public UISplitViewControllerDelegate {
 public:
  // The pane's title while it shows no viewer.
  static constexpr const char* kWelcomeTitle = "欢迎使用Lumra";
  static constexpr CGFloat kWelcomeWidth = 1024;
  static constexpr CGFloat kWelcomeHeight = 304;

  DetailViewController();
  const char* className() const override { return "DetailViewController"; }

  // The popover holding the master list (made when the view loads, from system version 5).
  std::shared_ptr<UIPopoverController> masterPopoverController;
  // The welcome picture.
  std::shared_ptr<UIImageView> welcomeImgView;
  // The "操作" item that opens the master popover.
  std::shared_ptr<UIBarButtonItem> operationButton;
  // Content screens that pickers swap into the master popover, as a stack.
  std::vector<std::shared_ptr<UIViewController>> popoverContentArray;

  std::shared_ptr<UIViewController> childViewController() const { return childViewController_; }
  // Shows `viewer` in the pane, or empties the pane with nullptr.
  void setChildViewController(std::shared_ptr<UIViewController> viewer);
  // Lays out the welcome picture and the viewer (over the pane's bounds) for the current
  // orientation.
  void configureView();
  // Opens the master popover from operationButton, or closes it when it is open.
  void operationButtonClick();

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                        TimeInterval duration) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }

  // The master is always hidden; an open master popover is reopened from operationButton.
  std::optional<bool> splitViewControllerShouldHideViewControllerInOrientation(
      UISplitViewController&, UIViewController&, UIInterfaceOrientation) override;
  // Systems before 5 hand over the master's item and popover here.
  void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& item,
      const std::shared_ptr<UIPopoverController>& popover) override;
  void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>&) override;

 private:
  std::shared_ptr<UIViewController> childViewController_;
};

}  // namespace lumra
