/*
 * Drives a paged table of public shared files fed by one LumraEngine, which carries both the
 * hot-list pages and, on the main list, searches over all shares. Requests come from viewDidLoad,
 * the pull refresh, the two footer more buttons and the search bar. The engine's start, success
 * and failure callbacks then fill listData or searchListData, move the page counters, and update
 * the buttons, spinners and panels. Because both kinds of request share the engine, a search first
 * ends the list page it drops through endPageDroppedBySearch, and cancelling the search asks again
 * for a dropped first page.
 */
#include "share/HotFileListViewController.h"

#include <cinttypes>
#include <cstdio>

#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/MBProgressHUDResult.h"
#include "core/MainViewController.h"
#include "core/Static.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITabBarItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/HotFileViewController.h"
#include "share/HotShareLayout.h"
#include "share/ShareListViewController.h"

namespace lumra {
namespace {

// Seconds a failure panel stays up before it hides itself.
constexpr TimeInterval kHotPanelDelay = 1.5;
// Title shared by the list's and the search table's footer buttons.
constexpr const char* kHotMoreTitle = "点击查看更多  ";
// Alert text shown when a page comes back with no files.
constexpr const char* kHotLastPage = "已经到最后一页";

// The error's "err_code" and "err_msg" as the server sent them.
long hotErrCode(const Error& error) { return error.userInfo["err_code"].int64Value(); }

std::string hotErrMsg(const Error& error) { return error.userInfo["err_msg"].stringValue(); }

// Codes below 100, and 101, take the network branch of engineRequestDidFailWithError; 100 takes
// the server-message branch there, and any other code shows nothing.
bool hotNetworkError(const Error& error) { return error.code == 101 || error.code < 100; }

}  // namespace

// The engine lives as long as this controller, which is its delegate for every list and search
// request.
HotFileListViewController::HotFileListViewController()
    : getListEngine(std::make_unique<LumraEngine>()) {
  getListEngine->delegate = this;
}

// Each delegate and data-source pointer back into this object is cleared, so none of these objects
// keeps a pointer to it once it is gone.
HotFileListViewController::~HotFileListViewController() {
  getListEngine->delegate = nullptr;
  if (hud) hud->delegate = nullptr;
  if (searchDisplayController) {
    searchDisplayController->delegate = nullptr;
    searchDisplayController->setSearchResultsDataSource(nullptr);
    searchDisplayController->setSearchResultsDelegate(nullptr);
    if (searchDisplayController->searchBar) searchDisplayController->searchBar->delegate = nullptr;
  }
}

// May be null, so every caller here checks it before use.
std::shared_ptr<MainViewController> HotFileListViewController::mainTabBar() {
  return AppDelegate::sharedAppDelegate().mainViewController;
}

bool HotFileListViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return HotShareLayout::shouldAutorotate(orientation);
}

// Builds a full-width footer button 55 points high whose touch runs `action` on this controller.
// It also stores a stopped gray spinner inside the button into `spinner`, so the caller's
// indicator field is set as a side effect.
std::shared_ptr<UIButton> HotFileListViewController::makeMoreButton(
    std::shared_ptr<UIActivityIndicatorView>& spinner,
    void (HotFileListViewController::*action)()) {
  auto button = std::make_shared<UIButton>(CGRectMake(0, 0, tableView()->frame().size.width, 55));
  button->setTitle(kHotMoreTitle, UIControlStateNormal);
  button->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  button->setTitleColor(UIColor::grayColor(), UIControlStateDisabled);
  // The member pointer is bound in the lambda, so one builder serves both showMore and
  // showMoreSearch.
  button->addTarget(
      this, [this, action](UIControl&) { (this->*action)(); }, UIControlEventTouchUpInside);
  spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  spinner->setFrame(CGRectMake(210, 16, 20, 20));
  spinner->stopAnimating();
  button->addSubview(spinner);
  return button;
}

void HotFileListViewController::viewDidLoad() {
  PullRefreshTableViewController::viewDidLoad();
  // Only the main hot list, when it is not a recommendation list, gets a search bar. Category
  // lists leave searchDisplayController null, and each search-side use checks for that.
  if (isMainHotList() && !isRecommend) {
    auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 0, 320, 44));
    bar->delegate = this;
    bar->sizeToFit();
    tableView()->setTableHeaderView(bar);
    searchDisplayController = std::make_shared<UISearchDisplayController>(bar, this);
    searchDisplayController->delegate = this;
    searchDisplayController->setSearchResultsDataSource(this);
    searchDisplayController->setSearchResultsDelegate(this);
  }
  // Both footer buttons are built even without search; the search one starts hidden and is
  // attached only when a search results table exists.
  moreButton = makeMoreButton(indicator, &HotFileListViewController::showMore);
  tableView()->setTableFooterView(moreButton);
  moreButtonForSearch =
      makeMoreButton(indicatorForSearch, &HotFileListViewController::showMoreSearch);
  moreButtonForSearch->hidden = true;
  if (searchDisplayController) {
    searchDisplayController->searchResultsTableView()->setTableFooterView(moreButtonForSearch);
  }
  // The first page is asked for as soon as the view loads, while listDataPageNo is still 1.
  getHotFileList();
}

void HotFileListViewController::viewWillAppear(bool animated) {
  PullRefreshTableViewController::viewWillAppear(animated);
  // Any panel left from an earlier visit is hidden. When the tab bar flags a pushed file, the main
  // list asks for page listDataPageNo again.
  hidePanel();
  std::shared_ptr<MainViewController> tabs = mainTabBar();
  if (tabs && tabs->hasPushFile && isMainHotList()) getHotFileList();
}

bool HotFileListViewController::searchActive() const {
  return searchDisplayController && searchDisplayController->isActive();
}

bool HotFileListViewController::isSearchTable(const UITableView& table) const {
  // Compares by address: the search results table is a separate table object that also uses this
  // controller as its data source and delegate.
  return searchDisplayController &&
         &table == searchDisplayController->searchResultsTableView().get();
}

const std::vector<std::shared_ptr<File>>& HotFileListViewController::filesFor(
    const UITableView& table) const {
  // The search table falls back to listData while searchListData is empty.
  return isSearchTable(table) && !searchListData.empty() ? searchListData : listData;
}

// ---- Requests ----

void HotFileListViewController::showMore() {
  // The spinner runs and the button stays disabled until an answer comes; hotListSucceeded, or the
  // network branch of the failure handler, re-enables them.
  indicator->startAnimating();
  moreButton->enabled = false;
  // The page number advances before asking, e.g. from 1 to 2; a network failure steps it back to
  // 1.
  ++listDataPageNo;
  getHotFileList();
}

void HotFileListViewController::showMoreSearch() {
  indicatorForSearch->startAnimating();
  moreButtonForSearch->enabled = false;
  ++searchListDataPageNo;
  // Without a search controller the keyword is empty.
  searchHotFileList(searchDisplayController ? searchDisplayController->searchBar->text : "");
}

void HotFileListViewController::refresh() {
  // A pull while the search results show only ends the pull header; the list is not reloaded
  // beneath the search.
  if (searchActive()) {
    stopLoading();
    return;
  }
  // Both counters return to page 1, so hotListSucceeded clears listData before it adds the answer.
  listDataPageNo = 1;
  searchListDataPageNo = 1;
  // Makes engineDidStartRequest show the pull header's loading state for this request.
  shouldShowLoadinView = true;
  getHotFileList();
}

void HotFileListViewController::getHotFileList() {
  // Pages hold 50 files; the page number is sent as decimal text.
  LumraEngine::Params params{{"page_size", "50"}, {"page_no", std::to_string(listDataPageNo)}};
  // isMainHotList being false guarantees that cateID holds a non-empty value here.
  if (!isMainHotList()) params["cid"] = *cateID;
  // False is passed as the use-cache argument, so each page is asked for again rather than served
  // from cache.
  getListEngine->loadRequestWithApiNameParamsUseCache(LumraApiFileHot, params, false);
}

void HotFileListViewController::searchHotFileList(const std::string& keyword) {
  // Must run before the new request goes out, while getListEngine still reports the hot-list api
  // of the request it is about to drop.
  endPageDroppedBySearch();
  getListEngine->loadRequestWithApiNameParamsUseCache(
      LumraApiSearchShare, {{"page", std::to_string(searchListDataPageNo)}, {"keyword", keyword}},
      false);
}

void HotFileListViewController::endPageDroppedBySearch() {
  // Only a hot-list request still in flight needs cleanup; a search replacing a search needs none.
  if (!getListEngine->isRequesting() || getListEngine->apiName != LumraApiFileHot) return;
  // The dropped page never answers: nothing else would stop its spinner.
  if (indicator && indicator->isAnimating()) {
    // A more page was in flight: its number steps back, e.g. from 3 to 2, so the next press asks
    // for page 3 again; max keeps it at 1 or more.
    listDataPageNo = std::max(1, listDataPageNo - 1);
    indicator->stopAnimating();
    moreButton->enabled = true;
  } else if (listDataPageNo == 1) {
    // No button asks for a first page again: it is asked for once the search ends.
    firstPageDropped_ = true;
  }
}

// ---- Panels ----

std::shared_ptr<UIView> HotFileListViewController::panelHost() {
  // Panels cover the navigation stack's view when there is one, otherwise this controller's view.
  if (UINavigationController* stack = pushStack()) return stack->view();
  return view();
}

std::shared_ptr<MBProgressHUD> HotFileListViewController::showPanel(const std::string& label,
                                                                    const std::string& details,
                                                                    bool failed) {
  // Replaces whatever panel is in `hud` with a new one on panelHost, with this controller as
  // delegate. hud is the single panel slot that hidePanel and hudWasHidden also use.
  MBProgressHUDReplace(hud, *panelHost(), this, true);
  if (failed) {
    MBProgressHUDShowImage(*hud, kMBProgressHUDFailureImage, true);
  }
  hud->setLabelText(label);
  hud->setDetailsLabelText(details);
  hud->show(true);
  // Returned so callers can chain hideAfterDelay.
  return hud;
}

void HotFileListViewController::hidePanel() { MBProgressHUDHide(hud); }

void HotFileListViewController::hudWasHidden(MBProgressHUD& panel) {
  MBProgressHUDRemoveHidden(hud, panel);
}

UINavigationController* HotFileListViewController::pushStack() const {
  // The tab screen's navigation controller comes first; this controller's own is the fallback, and
  // it can be null.
  if (shareListViewController && shareListViewController->navigationController()) {
    return shareListViewController->navigationController();
  }
  return navigationController();
}

// ---- Table ----

long HotFileListViewController::tableViewNumberOfRowsInSection(UITableView& table, long) {
  // The search table counts searchListData and the main table counts listData.
  return static_cast<long>(isSearchTable(table) ? searchListData.size() : listData.size());
}

std::shared_ptr<UITableViewCell> HotFileListViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  // A reused cell still carries its earlier file's text, fill and badge, so each of these is set
  // again below.
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  const auto& files = filesFor(table);
  // Rows outside the array get the cell back unfilled instead of indexing past the end.
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(files.size())) return cell;
  const std::shared_ptr<File>& file = files[static_cast<std::size_t>(indexPath.row)];
  cell->imageView()->image = file->icon();
  cell->textLabel()->text = file->fileName.value_or("");
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->accessoryType = UITableViewCellAccessoryNone;
  const std::shared_ptr<HotFile>& hot = file->hotFile;
  // The detail line is the size, the download label, then hot->share; each missing part becomes
  // empty text.
  cell->detailTextLabel()->text =
      file->fileSize.value_or("") + "  下载量: " + (hot ? hot->share.value_or("") : std::string());
  // Subclasses that turn badges off skip all background and badge handling.
  if (!badgesPinnedFiles()) return cell;
  // A file counts as pinned only when its hot data exists and displayTop is exactly 1.
  const bool pinned = hot && hot->displayTop == 1;
  // Pinned rows get a light yellow fill (RGB 255, 246, 202). Other rows are set to clear, so a
  // reused pinned cell loses its fill.
  const UIColor background =
      pinned ? UIColor::colorWithRedGreenBlueAlpha(255 / 255.0, 246 / 255.0, 202 / 255.0, 1)
             : UIColor::clearColor();
  cell->textLabel()->setBackgroundColor(background);
  cell->detailTextLabel()->setBackgroundColor(background);
  cell->contentView()->setBackgroundColor(background);
  // The badge is found by its tag, so a cell holds at most one badge and a reused cell never gets
  // a second.
  std::shared_ptr<UIView> badge = cell->contentView()->viewWithTag(kPinnedBadgeTag);
  if (pinned && !badge) {
    auto mark = std::make_shared<UIImageView>(UIImage::imageNamed("hot.png"));
    mark->setFrame(CGRectMake(0, 0, 31, 31));
    mark->tag = kPinnedBadgeTag;
    cell->contentView()->addSubview(mark);
  } else if (!pinned && badge) {
    // A cell reused from a pinned file loses its badge.
    badge->removeFromSuperview();
  }
  return cell;
}

void HotFileListViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                 NSIndexPath indexPath) {
  // Logged on every tap in a list with no category page, even when the tap is then ignored.
  if (!cateViewController) CLog::logUsageEvent("hot_share_recommend_file", "-");
  // While refreshFail is set the tap is dropped before deselecting, so the row stays selected.
  if (refreshFail) return;
  table.deselectRowAtIndexPath(indexPath, true);
  const auto& files = searchActive() && !searchListData.empty() ? searchListData : listData;
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(files.size())) return;
  presentFileViewController(files[static_cast<std::size_t>(indexPath.row)]);
}

void HotFileListViewController::presentFileViewController(const std::shared_ptr<File>& file) {
  auto page = std::make_shared<HotFileViewController>();
  page->setFile(file);
  page->setShareListViewController(shareListViewController);
  // On a pad layout the page goes into a new navigation controller set as the master popover's
  // content at 320 by 600. With no popover the page is built but not shown.
  if (HotShareLayout::isPad()) {
    auto stack = std::make_shared<UINavigationController>(page);
    std::shared_ptr<DetailViewController> detail =
        AppDelegate::sharedAppDelegate().detailViewController;
    if (detail && detail->masterPopoverController) {
      detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), false);
      detail->masterPopoverController->setContentViewController(stack, false);
    }
    return;
  }
  // Pages opened from a category list push on this controller's own stack and are marked as not
  // pushed from the share list's stack.
  if (cateViewController) {
    page->setPushFromShareListNav(false);
    if (UINavigationController* own = navigationController()) own->pushViewController(page, true);
    return;
  }
  // With no stack at all the page is dropped.
  if (UINavigationController* stack = pushStack()) stack->pushViewController(page, true);
}

// ---- Search ----

void HotFileListViewController::searchBarSearchButtonClicked(UISearchBar& bar) {
  // searchListDataPageNo keeps its value here; searchBarTextDidChange has already reset it to 1
  // after any edit.
  bar.resignFirstResponder();
  searchHotFileList(bar.text);
}

void HotFileListViewController::searchBarTextDidChange(UISearchBar&, const std::string& text) {
  // Any edit restarts search paging and hides the search more button; clearing the text also
  // empties the results table.
  searchListDataPageNo = 1;
  moreButtonForSearch->hidden = true;
  if (text.empty()) {
    searchListData.clear();
    if (searchDisplayController) searchDisplayController->searchResultsTableView()->reloadData();
  }
}

void HotFileListViewController::searchBarCancelButtonClicked(UISearchBar&) {
  // After a network failure on an empty list, the main more button stays hidden once the search
  // closes.
  if (refreshFail) moreButton->hidden = true;
  searchListDataPageNo = 1;
  searchListData.clear();
  tableView()->reloadData();
  if (searchDisplayController) searchDisplayController->searchResultsTableView()->reloadData();
  if (firstPageDropped_) {
    // The flag is cleared before asking, so a second cancel does not ask for the page again.
    firstPageDropped_ = false;
    // A search still on its way is dropped in turn, and its panel goes with it.
    if (getListEngine->isRequesting() && getListEngine->apiName == LumraApiSearchShare) {
      hidePanel();
    }
    // The reload shows the pull header's loading state, as a pull would.
    shouldShowLoadinView = true;
    getHotFileList();
  }
}

void HotFileListViewController::searchBarTextDidBeginEditing(UISearchBar&) {
  CLog::logUsageEvent("hot_share_search", "-");
  // Starting to type ends any pull header loading, and the search footer is attached again.
  stopLoading();
  if (searchDisplayController) {
    searchDisplayController->searchResultsTableView()->setTableFooterView(moreButtonForSearch);
  }
}

// ---- Answers ----

void HotFileListViewController::engineDidStartRequest(LumraEngine& engine) {
  // Recommend-list starts take the same branch as hot-list starts.
  if (engine.apiName == LumraApiFileHot || engine.apiName == LumraApiRecommendListForUser) {
    // A first page hides the more button until its answer decides whether more pages exist.
    if (listDataPageNo == 1) moreButton->hidden = true;
    // The loading state shows once and the flag is cleared, so later pages load without the pull
    // header.
    if (shouldShowLoadinView) {
      startLoading();
      shouldShowLoadinView = false;
    }
    std::shared_ptr<MainViewController> tabs = mainTabBar();
    if (tabs && tabs->hasPushFile) startLoading();
  } else if (engine.apiName == LumraApiSearchShare && searchListDataPageNo == 1) {
    moreButtonForSearch->hidden = true;
    showPanel("正在搜索", "", false);
  }
}

void HotFileListViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                  const Value& result) {
  // Every success closes any panel, e.g. the searching one, and ends refreshFail because an answer
  // came.
  hidePanel();
  refreshFail = false;
  if (engine.apiName == LumraApiFileHot) {
    hotListSucceeded(result);
  } else if (engine.apiName == LumraApiSearchShare) {
    searchSucceeded(result);
  }
}

void HotFileListViewController::hotListSucceeded(const Value& result) {
  stopLoading();
  // A first page replaces the list and later pages append to it; page 2 with 50 files grows a
  // 50-row list to 100.
  if (listDataPageNo == 1) listData.clear();
  std::optional<Adapter::FileList> files = Adapter::adapterForHotFileList(result);
  if (files) listData.insert(listData.end(), files->begin(), files->end());
  // A failed parse and an empty page both end paging: an alert, and a hidden more button. This
  // also holds for an empty first page.
  if (!files || files->empty()) {
    Static::alertTitle("", kHotLastPage);
    moreButton->hidden = true;
  } else {
    moreButton->hidden = false;
  }
  moreButton->enabled = true;
  indicator->stopAnimating();
  // On the main list a loaded page clears the tab's pushed-file flag and badge, and stores the
  // first file's id as decimal text under kLastHotFileIdKey.
  if (isMainHotList()) {
    if (std::shared_ptr<MainViewController> tabs = mainTabBar()) {
      tabs->hasPushFile = false;
      tabs->navigationController4()->tabBarItem()->badgeValue.reset();
    }
    if (!listData.empty()) {
      // 24 bytes hold the 20 digits of the largest 64-bit value plus the terminator.
      char id[24];
      std::snprintf(id, sizeof id, "%" PRIu64, listData.front()->fileId);
      NSUserDefaults& defaults = *NSUserDefaults::standardUserDefaults();
      defaults.setObject(Value(std::string(id)), kLastHotFileIdKey);
      defaults.synchronize();
    }
  }
  tableView()->reloadData();
}

void HotFileListViewController::searchSucceeded(const Value& result) {
  // Same paging as the list: page 1 replaces the results and later pages append.
  if (searchListDataPageNo == 1) searchListData.clear();
  std::optional<Adapter::FileList> files = Adapter::adapterForHotFileList(result);
  if (files) searchListData.insert(searchListData.end(), files->begin(), files->end());
  if (files && !files->empty()) {
    moreButtonForSearch->hidden = false;
  } else {
    moreButtonForSearch->hidden = true;
    // An empty first search page only hides the button; an empty later page also shows the alert.
    if (searchListDataPageNo != 1) Static::alertTitle("", kHotLastPage);
  }
  moreButtonForSearch->enabled = true;
  indicatorForSearch->stopAnimating();
  if (searchDisplayController) searchDisplayController->searchResultsTableView()->reloadData();
}

void HotFileListViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                              const Error& error) {
  // Network failures end any loading, show a panel for kHotPanelDelay seconds, and step back the
  // page of whichever table is active.
  if (hotNetworkError(error)) {
    stopLoading();
    showPanel("操作失败", "请检查网络连接", true)->hideAfterDelay(true, kHotPanelDelay);
    // Set only when no rows exist, so taps on an empty list are ignored until an answer comes.
    if (listData.empty()) refreshFail = true;
    // The page that failed is asked again next time.
    if (searchActive()) {
      // Undoes the step made by showMoreSearch, e.g. 2 back to 1, never going below 1.
      searchListDataPageNo = std::max(1, searchListDataPageNo - 1);
      moreButtonForSearch->enabled = true;
      indicatorForSearch->stopAnimating();
      searchDisplayController->searchResultsTableView()->reloadData();
    } else {
      listDataPageNo = std::max(1, listDataPageNo - 1);
      moreButton->enabled = true;
      indicator->stopAnimating();
      tableView()->reloadData();
    }
    return;
  }
  // Failures with any other code show nothing and leave loading states as they are.
  if (error.code != 100) return;
  const int api = engine.apiName;
  if (api != LumraApiFileHot && api != LumraApiRecommendListForUser && api != LumraApiSearchShare) {
    return;
  }
  // Server code 909 gets a fixed text; any other code shows a generic label followed by the
  // server's err_msg.
  const std::string details =
      hotErrCode(error) == 909 ? "系统繁忙" : "未知错误: " + hotErrMsg(error);
  if (api == LumraApiSearchShare) {
    // Search failures show the panel and reload only the search table.
    showPanel("加载失败", details, true)->hideAfterDelay(true, kHotPanelDelay);
    if (searchDisplayController) searchDisplayController->searchResultsTableView()->reloadData();
    return;
  }
  // List failures end the pull header loading; on this path the page counter is not stepped back.
  stopLoading();
  showPanel("加载失败", details, true)->hideAfterDelay(true, kHotPanelDelay);
  tableView()->reloadData();
}

}  // namespace lumra
