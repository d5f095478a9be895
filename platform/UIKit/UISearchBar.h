#pragma once

#include <string>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

class UISearchBar;
class UISearchDisplayController;

class UISearchBarDelegate {
 public:
  virtual ~UISearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(UISearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(UISearchBar&) {}
  virtual void searchBarTextDidEndEditing(UISearchBar&) {}
  virtual void searchBarTextDidChange(UISearchBar&, const std::string&) {}
  virtual void searchBarSearchButtonClicked(UISearchBar&) {}
  virtual void searchBarCancelButtonClicked(UISearchBar&) {}
  virtual void searchBarSelectedScopeButtonIndexDidChange(UISearchBar&, long) {}
};

// A search field with optional scope buttons. Setting `text` in code tells the delegate nothing;
// the user-side methods (typeText, pressSearchButton, ...) do. The cancel button is reported to
// the delegate first, then to the search display controller.
class UISearchBar : public UIView {
 public:
  explicit UISearchBar(CGRect frame = CGRectMake(0, 0, 320, 44)) : UIView(frame) {}
  const char* className() const override { return "UISearchBar"; }

  std::string text;
  std::string placeholder;
  std::string prompt;
  bool showsCancelButton = false;
  bool showsScopeBar = false;
  std::vector<std::string> scopeButtonTitles;
  long selectedScopeButtonIndex = 0;
  // Not owned.
  UISearchBarDelegate* delegate = nullptr;

  bool canBecomeFirstResponder() const override { return true; }
  bool becomeFirstResponder() override;

  // A keystroke appending `characters`, reported through searchBarTextDidChange.
  void typeText(const std::string& characters);
  void pressSearchButton();
  void pressCancelButton();
  // Whether the cancel button shows: asked for, or while the search display controller over the
  // bar is searching. It shows the title kCancelButtonTitle.
  bool cancelButtonShown() const;
  static constexpr const char* kCancelButtonTitle = "Cancel";
  void selectScopeButtonAsUser(long index);

  std::vector<std::string> visibleTexts() const override;

  // Used by the search display controller over this bar, which hears when editing begins and
  // when the cancel button is pressed.
  void setSearchDisplayController(UISearchDisplayController* controller) {
    displayController_ = controller;
  }

 protected:
  void didResignFirstResponder() override;

 private:
  UISearchDisplayController* displayController_ = nullptr;
};

}  // namespace lumra
