/*
 * Implements the search bar's user-side actions. Each one updates the bar's own state, then tells
 * the delegate, and for the start of editing and for cancel also tells the search display
 * controller registered on the bar. Beginning to edit asks the delegate first and stops on a no.
 * The controller's active state feeds back into whether the cancel button shows.
 */
#include "platform/UIKit/UISearchBar.h"

#include "platform/UIKit/UISearchDisplayController.h"

namespace lumra {

bool UISearchBar::becomeFirstResponder() {
  // An already focused bar answers true without asking the delegate again or repeating the
  // begin-editing notifications.
  if (isFirstResponder()) return true;
  if (delegate && !delegate->searchBarShouldBeginEditing(*this)) return false;
  // The delegate is asked before the focus is taken; if the base class refuses, no begin
  // notification goes out.
  if (!UIView::becomeFirstResponder()) return false;
  if (delegate) delegate->searchBarTextDidBeginEditing(*this);
  // The controller goes active after the delegate has heard; its own focus request inside
  // setActive is skipped because the bar already holds the focus.
  if (displayController_) displayController_->searchBarDidBeginEditing();
  return true;
}

void UISearchBar::didResignFirstResponder() {
  if (delegate) delegate->searchBarTextDidEndEditing(*this);
}

void UISearchBar::typeText(const std::string& characters) {
  text += characters;
  if (delegate) delegate->searchBarTextDidChange(*this, text);
}

void UISearchBar::pressSearchButton() {
  if (delegate) delegate->searchBarSearchButtonClicked(*this);
}

void UISearchBar::pressCancelButton() {
  if (delegate) delegate->searchBarCancelButtonClicked(*this);
  if (displayController_) displayController_->searchBarCancelButtonPressed();
}

bool UISearchBar::cancelButtonShown() const {
  return showsCancelButton || (displayController_ && displayController_->isActive());
}

void UISearchBar::selectScopeButtonAsUser(long index) {
  // An out-of-range index is ignored with no delegate call, as is every index when there are no
  // titles; with 3 titles only 0 to 2 are accepted.
  if (index < 0 || index >= static_cast<long>(scopeButtonTitles.size())) return;
  selectedScopeButtonIndex = index;
  if (delegate) delegate->searchBarSelectedScopeButtonIndexDidChange(*this, index);
}

std::vector<std::string> UISearchBar::visibleTexts() const {
  std::vector<std::string> texts;
  if (!prompt.empty()) texts.push_back(prompt);
  if (!text.empty()) {
    texts.push_back(text);
  } else if (!placeholder.empty()) {
    texts.push_back(placeholder);
  }
  if (showsScopeBar) texts.insert(texts.end(), scopeButtonTitles.begin(), scopeButtonTitles.end());
  // The cancel title always comes last, after any scope titles.
  if (cancelButtonShown()) texts.push_back(kCancelButtonTitle);
  return texts;
}

}  // namespace lumra
