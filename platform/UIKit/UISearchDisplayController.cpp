#include "platform/UIKit/UISearchDisplayController.h"

namespace lumra {

void UISearchDisplayController::setActive(bool active, bool) {
  if (active == active_) return;
  active_ = active;
  if (!searchBar) return;
  if (active) {
    searchBar->becomeFirstResponder();
  } else {
    searchBar->resignFirstResponder();
    searchBar->text.clear();
  }
}

}  // namespace lumra
