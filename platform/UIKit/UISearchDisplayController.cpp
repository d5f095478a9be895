/*
 * Runs the search mode for one search bar. The constructor registers on the bar so that the bar's
 * begin-editing and cancel reach setActive, and the destructor unregisters. The controller creates
 * and owns the result table and passes its data source and delegate straight through. setActive
 * switches between entering and leaving the search, with will/did delegate calls around each.
 */
#include "platform/UIKit/UISearchDisplayController.h"

#include "platform/UIKit/UIViewController.h"

namespace lumra {

UISearchDisplayController::UISearchDisplayController(std::shared_ptr<UISearchBar> bar,
                                                     UIViewController* contents)
    : searchBar(std::move(bar)),
      contentsController(contents),
      resultsTable_(std::make_shared<UITableView>()) {
  // This pointer is what lets the bar forward editing and cancel here; the destructor clears it so
  // the bar is not left pointing at a destroyed controller.
  if (searchBar) searchBar->setSearchDisplayController(this);
}

UISearchDisplayController::~UISearchDisplayController() {
  if (searchBar) searchBar->setSearchDisplayController(nullptr);
}

UITableViewDataSource* UISearchDisplayController::searchResultsDataSource() const {
  return resultsTable_->dataSource;
}

void UISearchDisplayController::setSearchResultsDataSource(UITableViewDataSource* dataSource) {
  resultsTable_->dataSource = dataSource;
}

UITableViewDelegate* UISearchDisplayController::searchResultsDelegate() const {
  return resultsTable_->delegate();
}

void UISearchDisplayController::setSearchResultsDelegate(UITableViewDelegate* tableDelegate) {
  resultsTable_->setDelegate(tableDelegate);
}

void UISearchDisplayController::setActive(bool active, bool) {
  // Repeating the current state does nothing, so the delegate never hears a begin or end twice in
  // a row; the animated flag is ignored.
  if (active == active_) return;
  // The flag is set before any callout, so the bar's begin-editing callback triggered by
  // becomeFirstResponder below re-enters here and returns at once. It also lets cancelButtonShown
  // see the new state during the delegate calls.
  active_ = active;
  if (active) {
    if (delegate) delegate->searchDisplayControllerWillBeginSearch(*this);
    if (contentsController && contentsController->isViewLoaded()) {
      // The table is sized only when the contents view is loaded; otherwise it keeps its earlier
      // frame.
      resultsTable_->setFrame(contentsController->view()->bounds());
    }
    if (searchBar) searchBar->showsScopeBar = !searchBar->scopeButtonTitles.empty();
    if (searchBar && !searchBar->isFirstResponder()) searchBar->becomeFirstResponder();
    if (delegate) delegate->searchDisplayControllerDidBeginSearch(*this);
    return;
  }
  if (delegate) delegate->searchDisplayControllerWillEndSearch(*this);
  if (searchBar) {
    searchBar->resignFirstResponder();
    // The text is cleared directly, so the bar's delegate gets no text-change call for it.
    searchBar->text.clear();
    searchBar->showsScopeBar = false;
  }
  resultsTable_->removeFromSuperview();
  if (delegate) delegate->searchDisplayControllerDidEndSearch(*this);
}

}  // namespace lumra
