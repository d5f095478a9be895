#pragma once

#include <memory>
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

  // Each item's title, then its badge as "(badge)".
  std::vector<std::string> visibleTexts() const override;
};

}  // namespace lumra
