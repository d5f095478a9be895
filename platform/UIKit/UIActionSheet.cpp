/*
 * A sheet of buttons whose shown state is a flag plus a process-wide list, which
 * visibleActionSheets copies for the driver's layers. show lists a sheet once, after
 * willPresentActionSheet. pressButtonAtIndex sends the clicked call and then an animated dismiss.
 * dismissWithClickedButtonIndex takes the sheet off the list before its did-dismiss call. Where a
 * sheet is shown has no effect on it.
 */
#include "platform/UIKit/UIActionSheet.h"

#include <algorithm>

namespace lumra {

namespace {

std::vector<std::shared_ptr<UIActionSheet>>& Visible() {
  static std::vector<std::shared_ptr<UIActionSheet>> visible;
  return visible;
}

}  // namespace

UIActionSheet::UIActionSheet(std::string newTitle, UIActionSheetDelegate* newDelegate,
                             std::optional<std::string> cancelButtonTitle,
                             std::optional<std::string> destructiveButtonTitle,
                             std::vector<std::string> otherButtonTitles)
    : title(std::move(newTitle)), delegate(newDelegate) {
  // Indices follow the build order: destructive "Delete", others "Copy" and "Move" and cancel
  // "Cancel" give 0 to 3, with firstOtherButtonIndex 1 and cancelButtonIndex 3; without the
  // destructive one the others start at 0.
  if (destructiveButtonTitle) {
    destructiveButtonIndex_ = 0;
    buttons_.push_back(std::move(*destructiveButtonTitle));
  }
  if (!otherButtonTitles.empty()) firstOtherButtonIndex_ = numberOfButtons();
  for (auto& button : otherButtonTitles) buttons_.push_back(std::move(button));
  if (cancelButtonTitle) cancelButtonIndex_ = addButtonWithTitle(std::move(*cancelButtonTitle));
}

long UIActionSheet::addButtonWithTitle(std::string buttonTitle) {
  buttons_.push_back(std::move(buttonTitle));
  return numberOfButtons() - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(long index) const {
  return index >= 0 && index < numberOfButtons() ? buttons_[index] : "";
}

void UIActionSheet::show() {
  // A second show is ignored and sends nothing.
  if (visible_) return;
  if (delegate) delegate->willPresentActionSheet(*this);
  visible_ = true;
  Visible().push_back(std::static_pointer_cast<UIActionSheet>(shared_from_this()));
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>&) { show(); }

void UIActionSheet::showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>&, bool) { show(); }

void UIActionSheet::showFromTabBar(const std::shared_ptr<UITabBar>&) { show(); }

void UIActionSheet::dismissWithClickedButtonIndex(long index, bool animated) {
  if (!visible_) return;
  // self keeps the sheet alive after the list drops it, until the did-dismiss call has run.
  auto self = std::static_pointer_cast<UIActionSheet>(shared_from_this());
  if (delegate) delegate->actionSheetWillDismissWithButtonIndex(*this, index);
  visible_ = false;
  std::erase(Visible(), self);
  auto didDismiss = [self, index] {
    if (self->delegate) self->delegate->actionSheetDidDismissWithButtonIndex(*self, index);
  };
  if (animated) {
    // When animated, the did-dismiss call waits for the animation's completion, kDismissDuration
    // later.
    animateWithDuration(kDismissDuration, {}, [didDismiss](bool) { didDismiss(); });
  } else {
    didDismiss();
  }
}

bool UIActionSheet::pressButtonAtIndex(long index) {
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  auto self = std::static_pointer_cast<UIActionSheet>(shared_from_this());
  if (delegate) delegate->actionSheetClickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

std::vector<std::shared_ptr<UIActionSheet>> UIActionSheet::visibleActionSheets() {
  return Visible();
}

void UIActionSheet::resetForTesting() { Visible().clear(); }

std::vector<std::string> UIActionSheet::visibleTexts() const {
  std::vector<std::string> texts;
  // An empty title adds no text.
  if (!title.empty()) texts.push_back(title);
  for (const auto& button : buttons_) texts.push_back(button);
  return texts;
}

}  // namespace lumra
