#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

class UIActionSheet;
class UIBarButtonItem;
class UITabBar;

class UIActionSheetDelegate {
 public:
  virtual ~UIActionSheetDelegate() = default;
  virtual void actionSheetClickedButtonAtIndex(UIActionSheet&, long) {}
  virtual void willPresentActionSheet(UIActionSheet&) {}
  virtual void actionSheetWillDismissWithButtonIndex(UIActionSheet&, long) {}
  virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet&, long) {}
};

// A sheet of choices: the destructive button first (when given), then the others, then the
// cancel button. The button rules are those of UIAlertView: a user's press sends the button
// call and then the dismiss callbacks; dismissing in code only the dismiss callbacks.
class UIActionSheet : public UIView {
 public:
  static constexpr TimeInterval kDismissDuration = 0.3;

  UIActionSheet(std::string title, UIActionSheetDelegate* delegate,
                std::optional<std::string> cancelButtonTitle,
                std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles = {});
  const char* className() const override { return "UIActionSheet"; }

  std::string title;
  // Not owned.
  UIActionSheetDelegate* delegate = nullptr;

  long addButtonWithTitle(std::string title);
  long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
  std::string buttonTitleAtIndex(long index) const;
  long cancelButtonIndex() const { return cancelButtonIndex_; }
  void setCancelButtonIndex(long index) { cancelButtonIndex_ = index; }
  long destructiveButtonIndex() const { return destructiveButtonIndex_; }
  long firstOtherButtonIndex() const { return firstOtherButtonIndex_; }
  bool isVisible() const { return visible_; }

  // Where it shows does not change the model; each form shows the sheet.
  void showInView(const std::shared_ptr<UIView>& view);
  void showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated);
  void showFromTabBar(const std::shared_ptr<UITabBar>& tabBar);
  void dismissWithClickedButtonIndex(long index, bool animated);
  bool pressButtonAtIndex(long index);

  static std::vector<std::shared_ptr<UIActionSheet>> visibleActionSheets();
  static void resetForTesting();

  std::vector<std::string> visibleTexts() const override;

 private:
  void show();

  std::vector<std::string> buttons_;
  long cancelButtonIndex_ = -1;
  long destructiveButtonIndex_ = -1;
  long firstOtherButtonIndex_ = -1;
  bool visible_ = false;
};

}  // namespace lumra
