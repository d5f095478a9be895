#pragma once

#include <memory>

#include "platform/UIKit/UISearchBar.h"

namespace lumra {

class UIViewController;

// The search mode of a list screen: a search bar and whether searching is active. Activating
// focuses the bar; ending the search takes the focus away and empties the bar's text.
class UISearchDisplayController {
 public:
  UISearchDisplayController(std::shared_ptr<UISearchBar> searchBar,
                            UIViewController* contentsController)
      : searchBar(std::move(searchBar)), contentsController(contentsController) {}

  const std::shared_ptr<UISearchBar> searchBar;
  // Not owned: the controller whose list is searched.
  UIViewController* const contentsController;

  bool isActive() const { return active_; }
  void setActive(bool active, bool animated);

 private:
  bool active_ = false;
};

}  // namespace lumra
