#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// The bar above a navigation stack: a stack of navigation items, the top one shown.
class UINavigationBar : public UIView {
 public:
  explicit UINavigationBar(CGRect frame = CGRectZero) : UIView(frame) {}
  const char* className() const override { return "UINavigationBar"; }

  // A UIBarStyle.
  int barStyle = UIBarStyleDefault;
  // A translucent bar (the black translucent style) lets the content of its navigation stack
  // run on beneath it.
  bool translucent() const { return barStyle == UIBarStyleBlackTranslucent; }
  std::optional<UIColor> tintColor;
  // The background image for the default bar metrics.
  std::shared_ptr<UIImage> backgroundImage;

  const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated = false);
  std::shared_ptr<UINavigationItem> topItem() const;
  std::shared_ptr<UINavigationItem> backItem() const;

  // The bar's own width; 44 points high, 74 when the top item has a prompt.
  CGSize sizeThatFits(CGSize size) const override;

  // What the back button reads below an untitled screen.
  static constexpr const char* kUntitledBackButtonTitle = "Back";
  // The title of the back button the bar shows (the item below the top one's back item or
  // title, else kUntitledBackButtonTitle); nothing when it shows none (a left item in its place,
  // hidden, or no item below).
  std::optional<std::string> backButtonTitle() const;

  // The top item's prompt and title (or left/right item titles) as shown.
  std::vector<std::string> visibleTexts() const override;

 private:
  std::vector<std::shared_ptr<UINavigationItem>> items_;
};

}  // namespace lumra
