/*
 * An alert whose shown state is a flag plus a process-wide list, which visibleAlertViews copies.
 * show calls willPresentAlertView, lists the alert, then calls didPresentAlertView. A press sends
 * the clicked call and then an animated dismiss, which unlists the alert before its did-dismiss
 * call and delays that call by kDismissDuration.
 */
#include "platform/UIKit/UIAlertView.h"

#include <algorithm>

namespace lumra {

namespace {

std::vector<std::shared_ptr<UIAlertView>>& VisibleAlerts() {
  static std::vector<std::shared_ptr<UIAlertView>> visible;
  return visible;
}

}  // namespace

UIAlertView::UIAlertView(std::string newTitle, std::string newMessage,
                         UIAlertViewDelegate* newDelegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : UIView(CGRectMake(0, 0, 284, 141)),
      title(std::move(newTitle)),
      message(std::move(newMessage)),
      delegate(newDelegate) {
  // The cancel button takes index 0 and the others follow; addButtonWithTitle appends after them.
  if (cancelButtonTitle) {
    cancelButtonIndex_ = 0;
    buttons_.push_back(std::move(*cancelButtonTitle));
  }
  for (auto& button : otherButtonTitles) buttons_.push_back(std::move(button));
}

long UIAlertView::addButtonWithTitle(std::string buttonTitle) {
  buttons_.push_back(std::move(buttonTitle));
  return numberOfButtons() - 1;
}

std::string UIAlertView::buttonTitleAtIndex(long index) const {
  return index >= 0 && index < numberOfButtons() ? buttons_[index] : "";
}

long UIAlertView::firstOtherButtonIndex() const {
  // Others begin after a cancel button at 0: a cancel and one other give 1; a cancel alone gives
  // -1, as does an alert with no buttons.
  long first = cancelButtonIndex_ == 0 ? 1 : 0;
  return first < numberOfButtons() ? first : -1;
}

void UIAlertView::show() {
  if (visible_) return;
  if (delegate) delegate->willPresentAlertView(*this);
  visible_ = true;
  VisibleAlerts().push_back(std::static_pointer_cast<UIAlertView>(shared_from_this()));
  if (delegate) delegate->didPresentAlertView(*this);
}

void UIAlertView::dismissWithClickedButtonIndex(long index, bool animated) {
  if (!visible_) return;
  // self keeps the alert alive after its removal from the list, until the did-dismiss call has
  // run.
  std::shared_ptr<UIAlertView> self = std::static_pointer_cast<UIAlertView>(shared_from_this());
  if (delegate) delegate->alertViewWillDismissWithButtonIndex(*this, index);
  visible_ = false;
  std::erase(VisibleAlerts(), self);
  auto didDismiss = [self, index] {
    if (self->delegate) self->delegate->alertViewDidDismissWithButtonIndex(*self, index);
  };
  if (animated) {
    animateWithDuration(kDismissDuration, {}, [didDismiss](bool) { didDismiss(); });
  } else {
    didDismiss();
  }
}

bool UIAlertView::pressButtonAtIndex(long index) {
  // A hidden alert, or an index outside the buttons, takes no press and sends nothing.
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  std::shared_ptr<UIAlertView> self = std::static_pointer_cast<UIAlertView>(shared_from_this());
  if (delegate) delegate->alertViewClickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlertViews() {
  return VisibleAlerts();
}

void UIAlertView::resetForTesting() { VisibleAlerts().clear(); }

std::vector<std::string> UIAlertView::visibleTexts() const {
  std::vector<std::string> texts;
  if (!title.empty()) texts.push_back(title);
  // Texts come as title, message, then buttons, skipping an empty title or message.
  if (!message.empty()) texts.push_back(message);
  for (const auto& button : buttons_) texts.push_back(button);
  return texts;
}

}  // namespace lumra
