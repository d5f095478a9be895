#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class UITabBarController;

class UITabBarControllerDelegate {
 public:
  virtual ~UITabBarControllerDelegate() = default;
  // Whether a tap may select the tab; unanswered means yes.
  virtual bool tabBarControllerShouldSelectViewController(UITabBarController&, UIViewController&) {
    return true;
  }
  virtual void tabBarControllerDidSelectViewController(UITabBarController&, UIViewController&) {}
};

// Tabs of controllers. The view holds a content view (subview 0) showing the selected
// controller's view and the tab bar (subview 1, 49 points at the bottom). Selecting in code
// tells the delegate nothing; a tap on a tab (selectTabAsUser, or a finger on the tab bar's item)
// asks and tells it.
class UITabBarController : public UIViewController, public UITabBarDelegate {
 public:
  UITabBarController();
  ~UITabBarController() override;
  const char* className() const override { return "UITabBarController"; }

  // Not owned.
  UITabBarControllerDelegate* delegate = nullptr;

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const {
    return childViewControllers();
  }
  // Installs the tabs; the selection stays where it was when still in range, else tab 0.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated = false);
  std::size_t selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(std::size_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);
  std::shared_ptr<UITabBar> tabBar() { return tabBar_; }
  // The content view that holds the selected controller's view.
  std::shared_ptr<UIView> contentView() { return contentView_; }

  // A tap on tab `index`: false when out of range or the delegate refuses. Tapping the selected
  // tab again pops its navigation stack to the root.
  bool selectTabAsUser(std::size_t index);
  // Takes the tabs' current items into the tab bar.
  void refreshTabBarItems();
  // A finger on the bar's item: as selectTabAsUser on its tab.
  void tabBarDidSelectItem(UITabBar& bar, UITabBarItem& item) override;

  void loadView() override;
  std::vector<std::shared_ptr<UIViewController>> childViewControllersForAppearance() const override;

 private:
  void show(const std::shared_ptr<UIViewController>& from,
            const std::shared_ptr<UIViewController>& to);

  std::shared_ptr<UITabBar> tabBar_;
  std::shared_ptr<UIView> contentView_;
  std::size_t selectedIndex_ = 0;
};

}  // namespace lumra
