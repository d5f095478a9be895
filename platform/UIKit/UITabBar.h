#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class UITabBar;

class UITabBarDelegate {
 public:
  virtual ~UITabBarDelegate() = default;
  // A finger lifted on the item it landed on.
  virtual void tabBarDidSelectItem(UITabBar&, UITabBarItem&) {}
};

// The bar of tab items at the bottom of a tab bar controller (49 points high).
class UITabBar : public UIView {
 public:
  static constexpr CGFloat kHeight = 49;

  explicit UITabBar(CGRect frame = CGRectZero) : UIView(frame) {}
  const char* className() const override { return "UITabBar"; }

  std::vector<std::shared_ptr<UITabBarItem>> items;
  std::shared_ptr<UITabBarItem> selectedItem;
  // Not owned; a tab bar controller's bar tells its controller.
  UITabBarDelegate* delegate = nullptr;

  // Where item `index` lies in the bar: the items share its width equally.
  CGRect itemFrame(std::size_t index) const;
  // The item under `point` (in the bar's coordinates), or items.size() when none is.
  std::size_t itemIndexAtPoint(CGPoint point) const;

  // A finger that lands on an item and lifts on it selects that item, as on the device.
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches&) override {}
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches&) override { landedItem_.reset(); }

  // A tab is found by its title, by its badge as "(badge)" and by both as the dump shows them:
  // "More (New)".
  std::vector<std::string> visibleTexts() const override;
  // Each item once, its badge beside its title.
  std::vector<std::string> dumpTexts() const override;
  // Whether `text` names the item: its title, or its title with its badge as the dump shows it.
  static bool itemShowsText(const UITabBarItem& item, const std::string& text);

 private:
  // The item the finger now on the bar landed on.
  std::optional<std::size_t> landedItem_;
};

}  // namespace lumra
