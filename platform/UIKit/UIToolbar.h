#pragma once

#include <memory>
#include <optional>
#include <string>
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

  // The items that take taps, in order: spaces are left out. Positions count from 1 in this
  // list wherever a toolbar's button is named by its number.
  std::vector<std::shared_ptr<UIBarButtonItem>> buttons() const;

  // The titles find the toolbar; the dump lists every button instead, with its position and
  // what it shows ("2: image=star.png"), since a button of only an image has no text.
  std::vector<std::string> visibleTexts() const override;
  std::vector<std::string> dumpTexts() const override { return {}; }
  std::vector<std::string> dumpAttributes() const override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
};

}  // namespace lumra
