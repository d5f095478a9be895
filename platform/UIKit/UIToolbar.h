#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// A bar of bar button items (44 points high when made by a navigation controller).
class UIToolbar : public UIView {
 public:
  explicit UIToolbar(CGRect frame = CGRectZero) : UIView(frame) {}
  const char* className() const override { return "UIToolbar"; }

  // A UIBarStyle.
  int barStyle = UIBarStyleDefault;
  // A translucent bar (the black translucent style) lets the content of its navigation stack
  // run on beneath it.
  bool translucent() const { return barStyle == UIBarStyleBlackTranslucent; }
  std::optional<UIColor> tintColor;

  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);

  std::vector<std::string> visibleTexts() const override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
};

}  // namespace lumra
