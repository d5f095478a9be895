/*
 * Runs search over the user's files for the folder screen. A search bar with type scopes sits as
 * the table header, and its search display controller shows results in a second table served by
 * this same controller. Opening the bar with empty text fills a pool with the current folder's
 * non-folder entries, and the search button sends a keyword request whose reply replaces that
 * pool. Each scope change filters the pool into filteredListContent by the entry's reader name,
 * without a new request. Cancelling detaches the display controller and empties both lists; it is
 * attached again when editing starts or the view reappears.
 */
#include <algorithm>

#include "browser/BrowserSupport.h"
#include "browser/LumraViewController.h"
#include "browser/ProgressPanel.h"
#include "core/Adapter.h"
#include "core/CLog.h"
#include "core/File.h"

namespace lumra {

void LumraViewController::setUpSearch() {
  searchBar = std::make_shared<UISearchBar>(CGRectMake(0, 0, 320, 44));
  searchBar->scopeButtonTitles.assign(std::begin(kScopeTitles), std::end(kScopeTitles));
  searchBar->selectedScopeButtonIndex = 0;
  searchBar->delegate = this;
  tableView()->setTableHeaderView(searchBar);
  searchDisplayController = std::make_shared<UISearchDisplayController>(searchBar, this);
  attachSearchDisplay(true);
}

// Passing false clears the display controller's delegate and the results data source and delegate,
// so the results table stops calling into this controller. With no display controller yet it does
// nothing.
void LumraViewController::attachSearchDisplay(bool attach) {
  if (!searchDisplayController) return;
  searchDisplayController->delegate = attach ? this : nullptr;
  searchDisplayController->setSearchResultsDataSource(attach ? this : nullptr);
  searchDisplayController->setSearchResultsDelegate(attach ? this : nullptr);
}

bool LumraViewController::containsReaderInScope(const std::string& reader,
                                                const std::string& scope) {
  // Scope titles map to reader names. For example, an entry whose reader is "pdf" passes 文档 and 全部
  // but not 图片, and any title outside these four admits nothing.
  if (scope == "全部") return true;
  if (scope == "图片") return reader == "image";
  if (scope == "音乐") return reader == "sound";
  if (scope == "文档") {
    return reader == "code" || reader == "office" || reader == "txt" || reader == "rtf" ||
           reader == "pdf" || reader == "html";
  }
  return false;
}

void LumraViewController::filterWithScope() {
  filteredListContent.clear();
  // An index outside the title list gives an empty scope, which containsReaderInScope rejects for
  // every entry, so the results come out empty rather than unfiltered.
  const long index = searchBar->selectedScopeButtonIndex;
  const std::string scope =
      index >= 0 && index < static_cast<long>(searchBar->scopeButtonTitles.size())
          ? searchBar->scopeButtonTitles[index]
          : "";
  for (const std::shared_ptr<File>& candidate : filteredListContentForScope) {
    if (containsReaderInScope(candidate->reader(), scope)) filteredListContent.push_back(candidate);
  }
}

void LumraViewController::searchLumraFileList(const std::string& keyword) {
  // Sends one uncached search with a page size of 1024. The reply arrives in
  // engineRequestDidSucceedWithResult or searchFailed.
  _getListEngine->loadRequestWithApiNameParamsUseCache(
      LumraApiSearchOwn, {{"keyword", keyword}, {"page_size", "1024"}}, false);
}

bool LumraViewController::searchBarShouldBeginEditing(UISearchBar& bar) {
  CLog::logUsageEvent("lumra_search");
  attachSearchDisplay(true);
  // Leaves management mode and stops any pull-to-refresh and icon loads before the results table
  // takes over.
  if (_isManaging) manage();
  stopLoading();
  clearIconDownloader();
  // With text already in the bar the earlier results stay as they are; only an empty bar rebuilds
  // the pool from the current listing.
  if (!bar.text.empty()) return true;
  filteredListContentForScope.clear();
  for (const std::shared_ptr<File>& entry : listContent) {
    if (!entry->isDir()) filteredListContentForScope.push_back(entry);
  }
  filterWithScope();
  searchDisplayController->searchResultsTableView()->reloadData();
  return true;
}

void LumraViewController::searchBarSearchButtonClicked(UISearchBar& bar) {
  if (BrowserSupport::isBlank(bar.text)) return;
  searchLumraFileList(bar.text);
  bar.resignFirstResponder();
}

void LumraViewController::searchBarSelectedScopeButtonIndexDidChange(UISearchBar& bar, long) {
  clearIconDownloader();
  bar.resignFirstResponder();
  // Refilters the existing pool only, so switching scope never sends a request.
  filterWithScope();
  searchDisplayController->searchResultsTableView()->reloadData();
}

void LumraViewController::searchBarTextDidEndEditing(UISearchBar& bar) {
  if (!searchDisplayController) return;
  const std::shared_ptr<UITableView>& results = searchDisplayController->searchResultsTableView();
  const CGFloat barHeight = bar.frame().size.height;
  // Places the results directly under the bar, filling the rest of the view. With a 44-point bar
  // in a 480-point view, the table starts at 44 and is 436 high.
  results->setFrame(
      CGRectMake(0, barHeight, bar.frame().size.width, view()->frame().size.height - barHeight));
  results->reloadData();
}

void LumraViewController::searchBarCancelButtonClicked(UISearchBar& bar) {
  attachSearchDisplay(false);
  // Both lists are emptied before the main table reloads, so a later search starts from a fresh
  // pool.
  filteredListContent.clear();
  filteredListContentForScope.clear();
  bar.selectedScopeButtonIndex = 0;
  tableView()->reloadData();
}

void LumraViewController::searchDisplayControllerDidBeginSearch(
    UISearchDisplayController& controller) {
  const std::shared_ptr<UITableView>& results = controller.searchResultsTableView();
  const CGRect bar = searchBar->frame();
  results->setFrame(CGRectMake(0, bar.size.height, bar.size.width, results->frame().size.height));
  // The results table is moved into the bar's superview only when the bar has one.
  if (UIView* holder = searchBar->superview()) {
    holder->addSubview(results);
  }
  results->reloadData();
}

void LumraViewController::searchFailed(const Error& error) {
  using namespace EngineErrorText;
  // Transport errors and errors that are not server errors reload the main table and leave
  // showLoading untouched.
  if (isTransport(error) || !isServer(error)) {
    ProgressPanel::result(hud, panelView(), this, false, kFailed,
                          isTransport(error) ? kCheckNetwork : unknownCode(error));
    tableView()->reloadData();
    return;
  }
  // Server code 909 gets its own message about keyword length; other server codes get the generic
  // unknown text.
  ProgressPanel::result(hud, panelView(), this, false, kFailed,
                        serverCode(error) == 909 ? "关键字长度不能超过20" : unknown(error));
  // Cleared so that the next listing request skips startLoading once; engineDidStartRequest sets
  // it back to true.
  showLoading = false;
}

}  // namespace lumra
