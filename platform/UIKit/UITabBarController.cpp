/*
 * Keeps a selected index over the child controllers and shows the selected child's view inside a
 * content view above the tab bar. Every change of selection goes through show. show first copies
 * the children's items into the bar. When the selection really changed, it then swaps the old view
 * for the new one, wrapped in appearance transitions while on screen. Taps reach selectTabAsUser
 * either directly or through the bar's delegate call, which maps the tapped item back to its tab
 * by address.
 */
#include "platform/UIKit/UITabBarController.h"

#include <algorithm>

#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

UITabBarController::UITabBarController()
    : tabBar_(std::make_shared<UITabBar>()), contentView_(std::make_shared<UIView>()) {
  // The bar reports finger taps to this controller; the destructor clears the pointer because the
  // shared bar may outlive the controller.
  tabBar_->delegate = this;
}

UITabBarController::~UITabBarController() { tabBar_->delegate = nullptr; }

void UITabBarController::tabBarDidSelectItem(UITabBar&, UITabBarItem& item) {
  const auto& tabs = childViewControllers();
  for (std::size_t index = 0; index < tabs.size(); ++index) {
    // Items are matched by address, so when two tabs share one item the first of them is selected.
    if (tabs[index]->tabBarItem().get() == &item) {
      selectTabAsUser(index);
      return;
    }
  }
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  const auto& tabs = childViewControllers();
  // An index out of range, as with no tabs, gives null.
  return selectedIndex_ < tabs.size() ? tabs[selectedIndex_] : nullptr;
}

std::vector<std::shared_ptr<UIViewController>>
UITabBarController::childViewControllersForAppearance() const {
  auto selected = selectedViewController();
  // Appearance calls are forwarded to the selected child only.
  if (!selected) return {};
  return {selected};
}

void UITabBarController::loadView() {
  UIViewController::loadView();
  std::shared_ptr<UIView> root = view();
  CGRect bounds = root->bounds();
  contentView_->setFrame(
      {bounds.origin, {bounds.size.width, bounds.size.height - UITabBar::kHeight}});
  contentView_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  tabBar_->setFrame({{bounds.origin.x, bounds.origin.y + bounds.size.height - UITabBar::kHeight},
                     {bounds.size.width, UITabBar::kHeight}});
  tabBar_->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
  root->addSubview(contentView_);
  root->addSubview(tabBar_);
  // Passing null as `from` makes the selected child's view get installed even though the selection
  // did not change.
  show(nullptr, selectedViewController());
}

void UITabBarController::refreshTabBarItems() {
  tabBar_->items.clear();
  for (const auto& controller : childViewControllers()) {
    tabBar_->items.push_back(controller->tabBarItem());
  }
  auto selected = selectedViewController();
  tabBar_->selectedItem = selected ? selected->tabBarItem() : nullptr;
}

void UITabBarController::show(const std::shared_ptr<UIViewController>& from,
                              const std::shared_ptr<UIViewController>& to) {
  // Items are refreshed before the early return, so item changes reach the bar even when the
  // selection stays the same.
  refreshTabBarItems();
  if (from == to) return;
  // Loads the incoming view before its appearance calls, but only once this controller's own view
  // exists.
  if (to && isViewLoaded()) to->view();
  bool onScreen = isAppearingOrAppeared();
  if (onScreen && from) from->beginAppearanceTransition(false, false);
  if (onScreen && to) to->beginAppearanceTransition(true, false);
  if (isViewLoaded()) {
    // The old view is removed only if it still sits in the content view, so a view moved elsewhere
    // is left alone.
    if (from && from->isViewLoaded() && from->view()->superview() == contentView_.get()) {
      from->view()->removeFromSuperview();
    }
    if (to) {
      std::shared_ptr<UIView> content = to->view();
      content->setFrame(contentView_->bounds());
      content->autoresizingMask =
          UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
      contentView_->addSubview(content);
    }
  }
  if (onScreen && from) from->endAppearanceTransition();
  if (onScreen && to) to->endAppearanceTransition();
}

void UITabBarController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool) {
  auto from = selectedViewController();
  replaceChildViewControllers(controllers);
  // For example, with index 3 selected and a new list of 2 tabs, the selection falls back to 0;
  // `from` may be a controller that is no longer a tab.
  if (selectedIndex_ >= controllers.size()) selectedIndex_ = 0;
  show(from, selectedViewController());
}

void UITabBarController::setSelectedIndex(std::size_t index) {
  // An index out of range is ignored and leaves the selection as it was.
  if (index >= childViewControllers().size()) return;
  auto from = selectedViewController();
  selectedIndex_ = index;
  show(from, selectedViewController());
}

void UITabBarController::setSelectedViewController(
    const std::shared_ptr<UIViewController>& controller) {
  const auto& tabs = childViewControllers();
  auto it = std::find(tabs.begin(), tabs.end(), controller);
  // A controller that is not one of the tabs changes nothing.
  if (it != tabs.end()) setSelectedIndex(static_cast<std::size_t>(it - tabs.begin()));
}

bool UITabBarController::selectTabAsUser(std::size_t index) {
  const auto& tabs = childViewControllers();
  if (index >= tabs.size()) return false;
  std::shared_ptr<UIViewController> target = tabs[index];
  // The delegate is asked before anything changes, and a refusal leaves the selection untouched.
  if (delegate && !delegate->tabBarControllerShouldSelectViewController(*this, *target)) {
    return false;
  }
  // Tapping the selected tab again does not reselect it; it only pops a navigation tab to its
  // root, and the delegate is still told.
  if (index == selectedIndex_) {
    if (auto* navigation = dynamic_cast<UINavigationController*>(target.get())) {
      navigation->popToRootViewControllerAnimated(true);
    }
  } else {
    setSelectedIndex(index);
  }
  if (delegate) delegate->tabBarControllerDidSelectViewController(*this, *target);
  return true;
}

}  // namespace lumra
