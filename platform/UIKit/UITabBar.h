#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// The bar of tab items at the bottom of a tab bar controller (49 points high).
class UITabBar : public UIView {
 public:
  static constexpr CGFloat kHeight = 49;

  explicit UITabBar(CGRect frame = CGRectZero) : UIView(frame) {}
  const char* className() const override { return "UITabBar"; }

  std::vector<std::shared_ptr<UITabBarItem>> items;
  std::shared_ptr<UITabBarItem> selectedItem;

  // A tab is found by its title, by its badge as "(badge)" and by both as the dump shows them:
  // "More (New)".
  std::vector<std::string> visibleTexts() const override;
  // Each item once, its badge beside its title.
  std::vector<std::string> dumpTexts() const override;
  // Whether `text` names the item: its title, or its title with its badge as the dump shows it.
  static bool itemShowsText(const UITabBarItem& item, const std::string& text);
};

}  // namespace lumra
