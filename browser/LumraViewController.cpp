/*
 * Drives the folder browser screen: a pull-to-refresh table listing one folder's entries, with
 * drill-down into subfolders, file opening, management mode, search and lazily loaded row icons.
 * Three engines share this controller as delegate. One handles listings and searches, and two
 * operation engines handle other calls; every start, success, failure and sign-in callback is
 * routed by the engine's apiName. Listing replies are adapted through a callback and swapped into
 * listContent, while search replies fill the search pool, and rowsOf picks which list a given
 * table shows. Icon loaders are keyed by table and row and are cancelled whenever the listed rows
 * change.
 */
#include "browser/LumraViewController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "browser/BrowserSupport.h"
#include "browser/DownloadManager.h"
#include "browser/OpenFile.h"
#include "browser/ProgressPanel.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/File.h"
#include "core/LumraRequest.h"
#include "core/OrphanedCall.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

LumraViewController::LumraViewController()
    : _getListEngine(std::make_unique<LumraEngine>()),
      _operationEngine(std::make_unique<LumraEngine>()),
      _operationEngine1(std::make_unique<LumraEngine>()) {
  // Every engine reports to this controller; the destructor clears these links again.
  _getListEngine->delegate = this;
  _operationEngine->delegate = this;
  _operationEngine1->delegate = this;
}

LumraViewController::~LumraViewController() {
  clearIconDownloader();
  // The delegates of the engines, panel, sheet, alert and rename field are unset so none of them
  // keeps pointing at this controller after it is destroyed.
  _getListEngine->delegate = nullptr;
  _operationEngine->delegate = nullptr;
  _operationEngine1->delegate = nullptr;
  if (hud) hud->delegate = nullptr;
  if (auto sheet = sheet_.lock()) sheet->delegate = nullptr;
  if (auto alert = alert_.lock()) alert->delegate = nullptr;
  if (auto field = renameField_.lock()) {
    field->delegate = nullptr;
    field->resignFirstResponder();
  }
}

bool LumraViewController::isPhone() const { return !BrowserSupport::onTablet(); }

UIView& LumraViewController::panelView() {
  // Progress panels cover the whole navigation stack when there is one, otherwise just this view.
  if (UINavigationController* stack = navigationController()) return *stack->view();
  return *view();
}

bool LumraViewController::searching() const {
  return searchDisplayController && searchDisplayController->isActive();
}

UITableView& LumraViewController::currentTable() {
  if (searching()) return *searchDisplayController->searchResultsTableView();
  return *tableView();
}

// Tables are told apart by identity: the search results table shows filteredListContent, and any
// other table shows the folder listing.
LumraViewController::FileList& LumraViewController::rowsOf(UITableView& table) {
  if (searchDisplayController &&
      &table == searchDisplayController->searchResultsTableView().get()) {
    return filteredListContent;
  }
  return listContent;
}

// ---- Listing ----

void LumraViewController::getFileListUseCache(bool useCache) {
  _getListEngine->loadRequestWithApiNameParamsUseCache(
      LumraApiDirGetList, {{"dir_id", std::to_string(dirID.load())}}, useCache);
}

void LumraViewController::clearParentCache() {
  Static::clearDirCache(std::to_string(parentDirId.load()));
}

void LumraViewController::adapterList(FileList list) {
  // The new list takes listContent's place, and the old one is handed to
  // Adapter::releaseInBackground.
  Adapter::releaseInBackground(std::exchange(listContent, std::move(list)));
  tableView()->reloadData();
  // Select-all is offered only when the folder has entries.
  if (selectAllBtn) selectAllBtn->enabled = !listContent.empty();
  // Pending icon loads are keyed by row positions of the old list, so they are cancelled.
  clearIconDownloader();
  tableView()->reloadData();
}

void LumraViewController::refresh() {
  // While searching, a pull just ends the refresh state; otherwise the folder is listed again
  // without cache.
  if (searching()) {
    stopLoading();
  } else {
    getFileListUseCache(false);
  }
}

void LumraViewController::startLoading() {
  PullRefreshTableViewController::startLoading();
  // The right bar button, the 管理 button set in viewDidLoad, is disabled for the length of a load
  // and enabled again by stopLoading.
  if (auto item = navigationItem()->rightBarButtonItem) item->enabled = false;
}

void LumraViewController::stopLoading() {
  PullRefreshTableViewController::stopLoading();
  if (auto item = navigationItem()->rightBarButtonItem) item->enabled = true;
}

// ---- Life cycle ----

void LumraViewController::viewDidLoad() {
  PullRefreshTableViewController::viewDidLoad();
  tableView()->rowHeight = kRowHeight;
  // Button and gesture handlers hold only a weak pointer, so they neither keep the controller
  // alive nor act on it once it is gone.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("管理", UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) {
        if (auto self = std::static_pointer_cast<LumraViewController>(weak.lock())) self->manage();
      });
  auto press = std::make_shared<UILongPressGestureRecognizer>([weak](UIGestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<LumraViewController>(weak.lock())) {
      self->handleLongPress(g);
    }
  });
  // A press must last 0.6 seconds before handleLongPress runs.
  press->minimumPressDuration = 0.6;
  press->delegate = this;
  tableView()->addGestureRecognizer(press);
  setUpSearch();
  // Set so the first listing request shows the loading state.
  showLoading = true;
  buildManageToolbar();
  if (UINavigationController* stack = navigationController()) {
    stack->toolbar()->barStyle = 1;  // black
    stack->setToolbarHidden(true, false);
  }
}

void LumraViewController::viewWillAppear(bool animated) {
  PullRefreshTableViewController::viewWillAppear(animated);
  if (auto root = ShellServices::shared().navigationController.lock()) {
    root->setNavigationBarHidden(true, animated);
  }
  // Returning to an active search restores the display controller's links, which viewDidDisappear
  // removed, and keeps the results; tablets also reload the results table. Otherwise the listing
  // may come from cache.
  if (searching()) {
    attachSearchDisplay(true);
    searchBar->showsScopeBar = true;
    if (!isPhone()) searchDisplayController->searchResultsTableView()->reloadData();
  } else {
    getFileListUseCache(true);
  }
}

void LumraViewController::viewDidAppear(bool animated) {
  // Records the appear time in seconds since 1970 for the duration event.
  _timePassedMs = Date::now().secondsSince1970;
  PullRefreshTableViewController::viewDidAppear(animated);
}

void LumraViewController::viewDidDisappear(bool animated) {
  // Example: appearing at 1000.0 and disappearing at 1012.5 logs "12.500000". The field is then
  // zeroed, so a second disappear without a new appear logs nothing.
  if (_timePassedMs > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Date::now().secondsSince1970 - _timePassedMs);
    CLog::logUsageEvent("lumra_view_duration", seconds);
    _timePassedMs = 0;
  }
  PullRefreshTableViewController::viewDidDisappear(animated);
  if (searchBar) searchBar->resignFirstResponder();
  attachSearchDisplay(false);
}

void LumraViewController::willMoveToParentViewController(UIViewController* parent) {
  PullRefreshTableViewController::willMoveToParentViewController(parent);
  // Only removal from the parent continues past here.
  if (parent) return;
  // The service may do the change after all: both listings it can touch are asked anew now and
  // again once it has answered, so neither the parent's counts nor this folder's rows stay old.
  auto dropListings = [folder = dirID.load(), parentFolder = parentDirId.load()] {
    Static::clearDirCache(std::to_string(folder));
    Static::clearDirCache(std::to_string(parentFolder));
  };
  bool changing = false;
  for (std::unique_ptr<LumraEngine>* engine : {&_operationEngine, &_operationEngine1}) {
    if (!(*engine)->isRequesting()) continue;
    changing = true;
    // A fresh idle engine takes the running one's place, keeping both engine pointers non-null for
    // the destructor, which clears their delegates. The running engine goes to OrphanedCall::keep
    // with dropListings.
    auto fresh = std::make_unique<LumraEngine>();
    fresh->delegate = this;
    OrphanedCall::keep(std::exchange(*engine, std::move(fresh)), dropListings);
  }
  if (changing) dropListings();
}

bool LumraViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Tablets rotate freely; phones allow portrait only.
  return !isPhone() || orientation == UIInterfaceOrientationPortrait;
}

void LumraViewController::willAnimateRotationToInterfaceOrientation(
    UIInterfaceOrientation orientation, TimeInterval duration) {
  // The result rows are laid out again for the turned width.
  if (searching() && !filteredListContent.empty()) {
    searchDisplayController->searchResultsTableView()->reloadData();
  }
  PullRefreshTableViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

// ---- Rows ----

long LumraViewController::tableViewNumberOfRowsInSection(UITableView& table, long) {
  return static_cast<long>(rowsOf(table).size());
}

std::shared_ptr<UITableViewCell> LumraViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  // Cells are reused under the identifier "Cell" and are created in subtitle style when none is
  // free.
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  FileList& rows = rowsOf(table);
  // A row past the end of the list gets an empty cell instead of an out-of-range read.
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(rows.size())) return cell;
  const std::shared_ptr<File>& entry = rows[indexPath.row];
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  const std::string date = BrowserSupport::dateText(entry->ltime);
  if (entry->isDir()) {
    cell->textLabel()->text = entry->dirName.value_or("");
    cell->accessoryType = UITableViewCellAccessoryDisclosureIndicator;
    // Folders show the date and the sum of file and child counts, so 3 files and 2 subfolders give
    // "5个对象". Files show the date and size, or "(null)" when size is absent.
    cell->detailTextLabel()->text =
        date + ", " + std::to_string(entry->dirFileNum + entry->dirChildNum) + "个对象";
  } else {
    cell->textLabel()->text = entry->fileName.value_or("");
    cell->accessoryType = UITableViewCellAccessoryNone;
    cell->detailTextLabel()->text = date + ", " + entry->fileSize.value_or("(null)");
  }
  cell->imageView()->image = entry->icon();
  if (!entry->isDir()) {
    // A file whose fileId is in the download manager's favourites list gets the favourite icon
    // instead of its own.
    for (const std::shared_ptr<File>& favourite : DownloadManager::shared()->favoritesList()) {
      if (favourite->fileId != entry->fileId) continue;
      cell->imageView()->image = favourite->favIcon();
      break;
    }
  }
  // Icon loads wait while the main table is dragging or decelerating; when scrolling ends,
  // loadImagesForOnscreenRows covers the visible rows.
  if (!entry->hasIconCache() && !tableView()->isDragging() && !tableView()->isDecelerating()) {
    startIconDownload(entry, indexPath, table);
  }
  // Reused cells lose their selection, so in management mode the rows listed in selectContent are
  // selected again.
  if (_isManaging &&
      std::find(selectContent.begin(), selectContent.end(), indexPath.row) != selectContent.end()) {
    table.selectRowAtIndexPath(indexPath, false, UITableViewScrollPositionNone);
  }
  return cell;
}

void LumraViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                           NSIndexPath indexPath) {
  if (searchBar) searchBar->resignFirstResponder();
  if (table.isEditing()) {
    // Each row index is added once, so repeated taps keep a single entry.
    if (std::find(selectContent.begin(), selectContent.end(), indexPath.row) ==
        selectContent.end()) {
      selectContent.push_back(indexPath.row);
    }
    updateManageButtons();
    return;
  }
  FileList& rows = rowsOf(table);
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(rows.size())) return;
  std::shared_ptr<File> entry = rows[indexPath.row];
  if (entry->isDir()) {
    // A subfolder opens in a new controller whose parent is this folder and whose folder is the
    // tapped entry.
    auto level = std::make_shared<LumraViewController>();
    level->parentDirId = dirID.load();
    level->dirID = entry->dirId;
    level->setTitle(entry->dirName.value_or(""));
    if (UINavigationController* stack = navigationController()) {
      stack->pushViewController(level, true);
    }
  } else {
    // A copy of the shown rows goes to openFile along with the tapped entry.
    const FileList list = rows;
    openFile(entry, list);
    // Images return before the deselect below, leaving the row selected.
    if (entry->reader() == "image") return;
  }
  table.deselectRowAtIndexPath(indexPath, true);
}

// ---- Engine ----

void LumraViewController::engineDidStartRequest(LumraEngine& engine) {
  switch (engine.apiName) {
    case LumraApiDirGetList:
      // A false showLoading skips the loading state for exactly one listing, because it is reset
      // to true here.
      if (showLoading) startLoading();
      showLoading = true;
      break;
    case LumraApiDirDeleteDir:
    case LumraApiFileDeleteFile:
    case LumraApiDirBatchDeleteDir:
    case LumraApiFileBatchDeleteFile:
      ProgressPanel::spinner(hud, panelView(), this, "正在删除");
      break;
    case LumraApiFileRenameFile:
    case LumraApiDirRenameDir:
      ProgressPanel::spinner(hud, panelView(), this, "正在改名");
      break;
    case LumraApiSearchOwn:
      ProgressPanel::spinner(hud, panelView(), this, "正在搜索");
      break;
    default:
      break;
  }
}

void LumraViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                            const Value& result) {
  if (engine.apiName == LumraApiDirGetList) {
    stopLoading();
    // A listing of a return to the screen may come while a rename or delete waits for its
    // answer: that call's panel stays up until its answer ends it.
    if (!_operationEngine->isRequesting() && !_operationEngine1->isRequesting()) {
      MBProgressHUDHide(hud);
    }
    std::weak_ptr<int> alive = alive_;
    // Each listing gets a number. An adapted list is applied only if it belongs to the newest
    // listing and alive_ still exists, so an older reply (say number 5 finishing after 6 was sent)
    // is dropped.
    const std::uint64_t listing = ++lastListing_;
    Adapter::adapterForFileListOnlyDirTargetSelector(
        engine.sharedResult() ? engine.sharedResult() : std::make_shared<const Value>(result),
        false, [this, alive, listing](FileList list) {
          if (alive.lock() && listing == lastListing_) adapterList(std::move(list));
        });
    resetManage();
    return;
  }
  if (engine.apiName == LumraApiSearchOwn) {
    // Management selection is reset only if the main table is in editing mode.
    if (tableView()->isEditing()) resetManage();
    MBProgressHUDHide(hud);
    // The search reply becomes the scope pool, empty when adaptation yields nothing, and is then
    // filtered by the selected scope.
    filteredListContentForScope =
        Adapter::adapterForFileListOnlyDir(result, false).value_or(FileList());
    filterWithScope();
    searchDisplayController->searchResultsTableView()->reloadData();
    return;
  }
  // Any other API goes to operationSucceeded.
  operationSucceeded(engine);
}

void LumraViewController::listingFailed(const Error& error) {
  stopLoading();
  using namespace EngineErrorText;
  if (LumraRequest::isReplyTooLarge(error)) {
    // Neither the network nor the service failed: the folder holds more than can be listed.
    ProgressPanel::result(hud, panelView(), this, false, "加载失败", kApiReplyTooLargeText);
  } else if (isTransport(error)) {
    ProgressPanel::result(hud, panelView(), this, false, kFailed, kCheckNetwork);
    tableView()->reloadData();
  } else if (isServer(error)) {
    std::string details;
    // Codes 900 and 902 both show the busy text, and code 2 gets its own message; any other code
    // shows the unknown-error text.
    switch (serverCode(error)) {
      case 900:
      case 902:
        details = kBusy;
        break;
      case 2:
        details = "目录不存在";
        break;
      default:
        details = unknown(error);
    }
    ProgressPanel::result(hud, panelView(), this, false, "加载失败", details);
  } else {
    ProgressPanel::result(hud, panelView(), this, false, kFailed, unknownCode(error));
    tableView()->reloadData();
  }
}

void LumraViewController::engineRequestDidFailWithError(LumraEngine& engine, const Error& error) {
  if (engine.apiName == LumraApiDirGetList) {
    listingFailed(error);
  } else if (engine.apiName == LumraApiSearchOwn) {
    searchFailed(error);
  } else {
    operationFailed(engine, error);
  }
}

bool LumraViewController::engineAuthorizeExpired(LumraEngine& engine) {
  // A batch request is sent again after the new sign-in, once: one the service still refuses
  // then counts as a failed reply, so the batch reports and relists.
  if ((engine.apiName == LumraApiDirBatchDeleteDir ||
       engine.apiName == LumraApiFileBatchDeleteFile) &&
      batchDeleteRequest(engine.apiName).repeated) {
    return false;
  }
  // Any other expired sign-in starts a new sign-in and returns true; engineDidLogIn then replays
  // the request.
  engine.logIn();
  return true;
}

void LumraViewController::engineDidStartLogIn(LumraEngine&) {
  ProgressPanel::spinner(hud, panelView(), this, "正在重新登录");
}

void LumraViewController::engineDidLogIn(LumraEngine& engine) {
  MBProgressHUDHide(hud);
  // After sign-in, the request kind held in apiName is sent again.
  switch (engine.apiName) {
    case LumraApiDirGetList:
      getFileListUseCache(false);
      break;
    case LumraApiDirDeleteDir:
    case LumraApiFileDeleteFile:
      delFile();
      break;
    case LumraApiFileRenameFile:
    case LumraApiDirRenameDir:
      rename();
      break;
    case LumraApiDirBatchDeleteDir:
    case LumraApiFileBatchDeleteFile:
      // The batch is marked repeated before resending, so engineAuthorizeExpired refuses a second
      // expiry of the same batch.
      batchDeleteRequest(engine.apiName).repeated = true;
      sendBatchDelete(engine.apiName);
      break;
    default:
      break;
  }
}

void LumraViewController::engineDidFailToLogInWithError(LumraEngine& engine, const Error*) {
  if (engine.apiName == LumraApiDirBatchDeleteDir ||
      engine.apiName == LumraApiFileBatchDeleteFile) {
    // The batch ends without a report: the sign-in screen takes over.
    _deleteCount = 0;
    _deleteFailure.reset();
    MBProgressHUDHide(hud);
  }
  // Every failed sign-in opens the login screen, whatever the API.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

// ---- List icons ----

void LumraViewController::startIconDownload(const std::shared_ptr<File>& file,
                                            NSIndexPath indexPath, UITableView& table) {
  // Keys pair table and row, so the same row in the main and results tables loads separately, and
  // a row already loading is skipped.
  auto key = std::make_pair(static_cast<const UITableView*>(&table), indexPath);
  if (imageDownloadsInProgress.contains(key)) return;
  auto loader = std::make_shared<IconDownloader>();
  loader->file = file;
  loader->indexPathInTableView = indexPath;
  loader->tableView = &table;
  loader->delegate = this;
  imageDownloadsInProgress[key] = loader;
  loader->startDownload();
}

void LumraViewController::loadImagesForOnscreenRows() {
  UITableView* table = nullptr;
  // The results table is used while searching with results, otherwise the main table if it has
  // rows; with neither, nothing loads.
  if (searching() && !filteredListContent.empty()) {
    table = searchDisplayController->searchResultsTableView().get();
  } else if (!listContent.empty()) {
    table = tableView().get();
  }
  if (!table) return;
  FileList& rows = rowsOf(*table);
  for (const NSIndexPath& path : table->indexPathsForVisibleRows()) {
    // Visible rows beyond the list's end are skipped.
    if (path.row < static_cast<long>(rows.size()) && !rows[path.row]->hasIconCache()) {
      startIconDownload(rows[path.row], path, *table);
    }
  }
}

void LumraViewController::clearIconDownloader() {
  // Each loader is cancelled before the map drops it.
  for (auto& [key, loader] : imageDownloadsInProgress) loader->cancelDownload();
  imageDownloadsInProgress.clear();
}

void LumraViewController::appImageDidLoad(IconDownloader& loader) {
  auto key = std::make_pair(static_cast<const UITableView*>(loader.tableView),
                            loader.indexPathInTableView);
  // A loader whose key clearIconDownloader removed, or that lacks a file or table, is ignored.
  if (!imageDownloadsInProgress.contains(key) || !loader.file || !loader.tableView) return;
  // The loader's own file in the loader's own table: the rows may have changed since.
  loader.file->setIcon(nullptr);
  // Only a cell currently at the loader's index path is updated.
  if (auto cell = loader.tableView->cellForRowAtIndexPath(loader.indexPathInTableView)) {
    cell->imageView()->image = loader.file->icon();
  }
}

void LumraViewController::scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) {
  PullRefreshTableViewController::scrollViewDidEndDragging(scrollView, willDecelerate);
  // When a drag ends without momentum, icons load now; otherwise scrollViewDidEndDecelerating
  // loads them.
  if (!willDecelerate) loadImagesForOnscreenRows();
}

void LumraViewController::scrollViewDidEndDecelerating(UIScrollView&) {
  loadImagesForOnscreenRows();
}

void LumraViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
