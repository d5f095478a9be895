#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(UIAlertView&, long) {}
  virtual void willPresentAlertView(UIAlertView&) {}
  virtual void didPresentAlertView(UIAlertView&) {}
  virtual void alertViewWillDismissWithButtonIndex(UIAlertView&, long) {}
  virtual void alertViewDidDismissWithButtonIndex(UIAlertView&, long) {}
};

// A modal alert with a title, a message and buttons: the cancel button first (when given), then
// the others in order. A button press by the user sends clickedButtonAtIndex and then the
// dismiss callbacks; dismissing in code sends only the dismiss callbacks, never the button call
// (screens rely on that). An animated dismissal reports did-dismiss after 0.3 s on the clock.
// A shown alert is kept alive by the list of visible alerts.
class UIAlertView : public UIView {
 public:
  static constexpr TimeInterval kDismissDuration = 0.3;

  UIAlertView(std::string title, std::string message, UIAlertViewDelegate* delegate,
              std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles = {});
  const char* className() const override { return "UIAlertView"; }

  std::string title;
  std::string message;
  // Not owned.
  UIAlertViewDelegate* delegate = nullptr;

  long addButtonWithTitle(std::string title);
  long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
  std::string buttonTitleAtIndex(long index) const;
  long cancelButtonIndex() const { return cancelButtonIndex_; }
  long firstOtherButtonIndex() const;
  bool isVisible() const { return visible_; }

  void show();
  void dismissWithClickedButtonIndex(long index, bool animated);
  // A user's press on a button; false when the alert is not shown or has no such button.
  bool pressButtonAtIndex(long index);

  // The alerts on screen, oldest first.
  static std::vector<std::shared_ptr<UIAlertView>> visibleAlertViews();
  static void resetForTesting();

  std::vector<std::string> visibleTexts() const override;

 private:
  std::vector<std::string> buttons_;
  long cancelButtonIndex_ = -1;
  bool visible_ = false;
};

}  // namespace lumra
