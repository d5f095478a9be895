#pragma once

#include <memory>

#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UITableView.h"

namespace lumra {

class UISearchDisplayController;
class UIViewController;

class UISearchDisplayDelegate {
 public:
  virtual ~UISearchDisplayDelegate() = default;
  virtual void searchDisplayControllerWillBeginSearch(UISearchDisplayController&) {}
  virtual void searchDisplayControllerDidBeginSearch(UISearchDisplayController&) {}
  virtual void searchDisplayControllerWillEndSearch(UISearchDisplayController&) {}
  virtual void searchDisplayControllerDidEndSearch(UISearchDisplayController&) {}
};

// The search mode of a list screen: a search bar, whether searching is active, and the table that
// shows the results while it is. The search becomes active when the bar begins editing and ends
// when the bar's cancel button is pressed (after the bar's delegate heard of it) or in code. The
// bar shows its scope buttons while the search is active. Ending takes the focus from the bar,
// empties its text and takes the result table off screen;
// where the result table shows while active is up to the delegate (it is sized to the contents
// controller's view when the search begins).
class UISearchDisplayController {
 public:
  UISearchDisplayController(std::shared_ptr<UISearchBar> searchBar,
                            UIViewController* contentsController);
  ~UISearchDisplayController();
  UISearchDisplayController(const UISearchDisplayController&) = delete;
  UISearchDisplayController& operator=(const UISearchDisplayController&) = delete;

  const std::shared_ptr<UISearchBar> searchBar;
  // Not owned: the controller whose list is searched.
  UIViewController* const contentsController;
  // Not owned.
  UISearchDisplayDelegate* delegate = nullptr;

  // The result table's data source and delegate; not owned.
  UITableViewDataSource* searchResultsDataSource() const;
  void setSearchResultsDataSource(UITableViewDataSource* dataSource);
  UITableViewDelegate* searchResultsDelegate() const;
  void setSearchResultsDelegate(UITableViewDelegate* tableDelegate);
  const std::shared_ptr<UITableView>& searchResultsTableView() const { return resultsTable_; }

  bool isActive() const { return active_; }
  void setActive(bool active, bool animated);

  // Told by the search bar.
  void searchBarDidBeginEditing() { setActive(true, true); }
  void searchBarCancelButtonPressed() { setActive(false, true); }

 private:
  std::shared_ptr<UITableView> resultsTable_;
  bool active_ = false;
};

}  // namespace lumra
