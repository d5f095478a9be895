#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UIBarButtonItem;
class UIPopoverController;
class UISplitViewController;

class UISplitViewControllerDelegate {
 public:
  virtual ~UISplitViewControllerDelegate() = default;
  // Whether the master is hidden in `orientation`; unanswered means hidden in portrait only.
  virtual std::optional<bool> splitViewControllerShouldHideViewControllerInOrientation(
      UISplitViewController&, UIViewController&, UIInterfaceOrientation) {
    return std::nullopt;
  }
  // The master goes into a popover, reachable through `item`.
  virtual void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>&,
      const std::shared_ptr<UIPopoverController>&) {}
  // The master comes back beside the detail; `item` is no longer valid.
  virtual void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(
      UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>&) {}
};

// A master (320 points wide, on the left) and a detail controller side by side. In the
// orientations where the delegate hides the master, the detail takes the whole width and the
// master is offered in a popover through a bar button item.
class UISplitViewController : public UIViewController {
 public:
  static constexpr CGFloat kMasterWidth = 320;

  const char* className() const override { return "UISplitViewController"; }

  // Not owned.
  UISplitViewControllerDelegate* delegate = nullptr;
  bool presentsWithGesture = true;

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const {
    return childViewControllers();
  }
  // Master then detail.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
  bool isMasterHidden() const { return masterHidden_; }
  // The bar button item and popover offered while the master is hidden.
  std::shared_ptr<UIBarButtonItem> masterBarButtonItem() const { return barButtonItem_; }
  std::shared_ptr<UIPopoverController> masterPopoverController() const { return popover_; }

  // Asks the delegate about `orientation` and hides or shows the master accordingly.
  void updateForInterfaceOrientation(UIInterfaceOrientation orientation);

  void loadView() override;
  void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                        TimeInterval duration) override;
  // The panes take the turned size.
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;
  std::vector<std::shared_ptr<UIViewController>> childViewControllersForAppearance() const override;

 private:
  std::shared_ptr<UIViewController> master() const;
  std::shared_ptr<UIViewController> detail() const;
  void layoutPanes();

  bool masterHidden_ = false;
  std::shared_ptr<UIBarButtonItem> barButtonItem_;
  std::shared_ptr<UIPopoverController> popover_;
};

}  // namespace lumra
