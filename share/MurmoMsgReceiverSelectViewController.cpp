/*
 * Picks one mutual microblog friend as the receiver of a private-message share. The friend list
 * (up to 200, via getReceiversEngine_) is grouped into lettered sections by arrangeContent, and
 * each row's avatar is downloaded lazily and cached by index path. Typing in the search bar sends
 * a suggestion query on searchReceiversEngine_, whose results fill the search results table. Both
 * engines report to the same delegate methods, which tell them apart by apiName and share one HUD.
 * Picking a row hands the friend to shareSiXinViewController and pops this screen.
 */
#include "share/MurmoMsgReceiverSelectViewController.h"

#include <algorithm>

#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/MBProgressHUDResult.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/ShareMurmoMsgViewController.h"

namespace lumra {
namespace {

// Both the friend table and the search results table reuse cells under this one identifier.
constexpr const char* kReceiverCellId = "CellMessage";
constexpr CGFloat kReceiverRowHeight = 60;
// Seconds a failure HUD stays up before it hides itself.
constexpr TimeInterval kReceiverFailDelay = 1.5;
// The section for names that match no letter key. It is also the second entry of the section
// index.
constexpr const char* kReceiverOtherKey = "#";

// True for an empty string or one made only of spaces, tabs, CR and LF, so a blank search sends no
// request.
bool blankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

MurmoMsgReceiverSelectViewController::MurmoMsgReceiverSelectViewController()
    : UITableViewController(UITableViewStylePlain),
      getReceiversEngine_(std::make_unique<LumraEngine>()),
      searchReceiversEngine_(std::make_unique<LumraEngine>()) {
  getReceiversEngine_->delegate = this;
  searchReceiversEngine_->delegate = this;
  // The index runs search glyph, "#", then A to Z, which is 28 entries. arrangeContent tries the
  // keys in this same order.
  keysArr_ = {UITableViewIndexSearch, kReceiverOtherKey};
  for (char c = 'A'; c <= 'Z'; ++c) keysArr_.emplace_back(1, c);
}

MurmoMsgReceiverSelectViewController::~MurmoMsgReceiverSelectViewController() {
  // Delegates and search data sources are cleared so the engines, HUD and search controller stop
  // calling back into this object once it is gone.
  getReceiversEngine_->delegate = nullptr;
  searchReceiversEngine_->delegate = nullptr;
  cancelAvatarDownloads();
  if (hud) hud->delegate = nullptr;
  if (searchDisplayController) {
    searchDisplayController->searchBar->delegate = nullptr;
    searchDisplayController->setSearchResultsDataSource(nullptr);
    searchDisplayController->setSearchResultsDelegate(nullptr);
  }
}

void MurmoMsgReceiverSelectViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "取消", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemRefresh, [this](UIBarButtonItem&) { refresh(); });
  setTitle("私信分享");
  // On a tablet the table gets a fixed 540×576 frame.
  if (UIDeviceIsPad()) {
    tableView()->setFrame(CGRectMake(0, 0, 540, 576));
  }
  auto searchBar = std::make_shared<UISearchBar>();
  searchBar->delegate = this;
  tableView()->setTableHeaderView(searchBar);
  // The results data source and delegate are not set here. viewWillAppear attaches them and
  // viewWillDisappear detaches them.
  searchDisplayController = std::make_shared<UISearchDisplayController>(searchBar, this);
}

void MurmoMsgReceiverSelectViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  if (searchDisplayController) {
    searchDisplayController->setSearchResultsDataSource(this);
    searchDisplayController->setSearchResultsDelegate(this);
  }
  // Each appearance reloads the friends and allows a cached reply. The refresh button forces the
  // network.
  loadFriends(true);
  tableView()->reloadData();
}

bool MurmoMsgReceiverSelectViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void MurmoMsgReceiverSelectViewController::viewWillDisappear(bool animated) {
  if (searchDisplayController) {
    searchDisplayController->setSearchResultsDataSource(nullptr);
    searchDisplayController->setSearchResultsDelegate(nullptr);
  }
  UITableViewController::viewWillDisappear(animated);
}

void MurmoMsgReceiverSelectViewController::loadFriends(bool useCache) {
  // "uid" is sent only when the account info holds a "murmoUserID".
  LumraEngine::Params params{{"count", "200"}};
  if (auto murmoUid = LumraEngine::accountInfoOfKey("murmoUserID")) {
    params["uid"] = murmoUid->stringValue();
  }
  getReceiversEngine_->loadRequestWithApiNameParamsUseCacheHttpMethod(
      LumraApiMurmoFriendshipsFriendsBilateral, params, useCache, "GET");
}

void MurmoMsgReceiverSelectViewController::arrangeContent() {
  // Each friend goes to the first key, in keysArr_ order, that pinyinInitialMatches against its
  // screen name in lower case or as written. A friend with no match goes to "#".
  bilateralFriendsDic_.clear();
  for (const std::string& key : keysArr_) bilateralFriendsDic_[key];
  for (const Friend& f : contentArr) {
    const std::string name = f.screenName.value_or("");
    std::string group = kReceiverOtherKey;
    for (const std::string& key : keysArr_) {
      std::string lower = key;
      lower = ASCIILowercase(lower);
      if (pinyinInitialMatches(name, lower) || pinyinInitialMatches(name, key)) {
        group = key;
        break;
      }
    }
    bilateralFriendsDic_[group].push_back(f);
  }
  // Empty groups are dropped, so only keys that have friends become sections. The section index
  // still lists all of keysArr_.
  std::erase_if(bilateralFriendsDic_, [](const auto& entry) { return entry.second.empty(); });
  auto other = bilateralFriendsDic_.find(kReceiverOtherKey);
  if (other != bilateralFriendsDic_.end()) {
    // Only the "#" group is sorted, by Friend::compare. Letter groups keep the order the server
    // returned.
    std::stable_sort(other->second.begin(), other->second.end(),
                     [](const Friend& a, const Friend& b) { return a.compare(b) < 0; });
  }
  tableView()->reloadData();
}

// Section numbers everywhere index into this list, so the sections follow the map's key order.
std::vector<std::string> MurmoMsgReceiverSelectViewController::sortedKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : bilateralFriendsDic_) keys.push_back(entry.first);
  return keys;  // the map keeps them in the order of compare:
}

bool MurmoMsgReceiverSelectViewController::isResultsTable(const UITableView& table) const {
  return searchDisplayController &&
         searchDisplayController->searchResultsTableView().get() == &table;
}

// Returns null for any section or row out of range. The results table is one flat list over
// searchListArr.
const Friend* MurmoMsgReceiverSelectViewController::friendAt(UITableView& table,
                                                             NSIndexPath indexPath) const {
  if (isResultsTable(table)) {
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(searchListArr.size())) {
      return nullptr;
    }
    return &searchListArr[indexPath.row];
  }
  std::vector<std::string> keys = sortedKeys();
  if (indexPath.section < 0 || indexPath.section >= static_cast<long>(keys.size())) return nullptr;
  const std::vector<Friend>& friends = bilateralFriendsDic_.at(keys[indexPath.section]);
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(friends.size())) return nullptr;
  return &friends[indexPath.row];
}

long MurmoMsgReceiverSelectViewController::numberOfSectionsInTableView(UITableView& table) {
  return isResultsTable(table) ? 1 : static_cast<long>(bilateralFriendsDic_.size());
}

long MurmoMsgReceiverSelectViewController::tableViewNumberOfRowsInSection(UITableView& table,
                                                                          long section) {
  if (isResultsTable(table)) return static_cast<long>(searchListArr.size());
  std::vector<std::string> keys = sortedKeys();
  if (section < 0 || section >= static_cast<long>(keys.size())) return 0;
  return static_cast<long>(bilateralFriendsDic_.at(keys[section]).size());
}

std::optional<std::string> MurmoMsgReceiverSelectViewController::tableViewTitleForHeaderInSection(
    UITableView& table, long section) {
  if (isResultsTable(table)) return std::nullopt;
  std::vector<std::string> keys = sortedKeys();
  if (section < 0 || section >= static_cast<long>(keys.size())) return std::nullopt;
  return keys[section];
}

std::vector<std::string> MurmoMsgReceiverSelectViewController::sectionIndexTitlesForTableView(
    UITableView& table) {
  if (isResultsTable(table)) return {};
  return keysArr_;
}

// Jumps to the first section whose key is at or after the tapped title in byte order, falling back
// to the index passed in. For example, title "C" with sections "#", "A", "D" skips "#" and "A" and
// returns 2.
long MurmoMsgReceiverSelectViewController::tableViewSectionForSectionIndexTitleAtIndex(
    UITableView&, const std::string& title, long index) {
  std::vector<std::string> keys = sortedKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] >= title) return static_cast<long>(i);
  }
  return index;
}

std::shared_ptr<UITableViewCell>
MurmoMsgReceiverSelectViewController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                     NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier(kReceiverCellId);
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, kReceiverCellId);
  }
  const Friend* f = friendAt(table, indexPath);
  cell->textLabel()->text = f ? f->screenName.value_or("") : "";
  // Search results and empty rows get no avatar.
  if (isResultsTable(table) || !f) return cell;
  // Avatars are cached by index path, not by friend, and refresh clears the cache.
  auto stored = picsDic_.find(indexPath);
  if (stored != picsDic_.end()) {
    cell->imageView()->image = stored->second;
    return cell;
  }
  cell->imageView()->image = UIImage::imageNamed("userIcon.png");
  // At most one download runs per index path. The downloader goes into the map before downLoadPic
  // starts, through a reference taken before the move.
  if (!imageDownloadsInProgress.count(indexPath)) {
    auto downloader = std::make_unique<AvatarDownloader>();
    downloader->indexPath = indexPath;
    downloader->delegate = this;
    AvatarDownloader& started = *downloader;
    imageDownloadsInProgress[indexPath] = std::move(downloader);
    started.downLoadPic(f->profileImageUrl.value_or(""));
  }
  return cell;
}

std::optional<CGFloat> MurmoMsgReceiverSelectViewController::tableViewHeightForRowAtIndexPath(
    UITableView&, NSIndexPath) {
  return kReceiverRowHeight;
}

void MurmoMsgReceiverSelectViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                            NSIndexPath indexPath) {
  const Friend* f = friendAt(table, indexPath);
  if (!f) return;
  if (shareSiXinViewController) shareSiXinViewController->addOneReceiver(*f);
  back();
}

// Caches the image for its path and sets it on the cell only if that row is currently on screen.
void MurmoMsgReceiverSelectViewController::updateViewWithImage(
    const std::shared_ptr<UIImage>& image, const NSIndexPath& indexPath) {
  picsDic_[indexPath] = image;
  if (auto cell = tableView()->cellForRowAtIndexPath(indexPath)) {
    cell->imageView()->image = image;
  }
}

bool MurmoMsgReceiverSelectViewController::searchDisplayControllerShouldReloadTableForSearchString(
    const std::string& searchString) {
  // Always returns false, so the results table does not reload on typing. It reloads when the
  // suggestion reply arrives.
  if (blankText(searchString)) return false;
  searchReceiversEngine_->loadRequestWithApiNameParamsUseCacheHttpMethod(
      LumraApiMurmoSearchSuggestionsAtUsers, {{"q", searchString}, {"type", "1"}}, false, "GET");
  return false;
}

void MurmoMsgReceiverSelectViewController::searchBarTextDidChange(UISearchBar&,
                                                                  const std::string& text) {
  // Every text change sends its own suggestion request.
  searchDisplayControllerShouldReloadTableForSearchString(text);
}

void MurmoMsgReceiverSelectViewController::searchBarSearchButtonClicked(UISearchBar& searchBar) {
  searchBar.resignFirstResponder();
}

void MurmoMsgReceiverSelectViewController::cancelAvatarDownloads() {
  for (auto& entry : imageDownloadsInProgress) entry.second->cancelDownload();
  imageDownloadsInProgress.clear();
}

void MurmoMsgReceiverSelectViewController::refresh() {
  // Cancels the running downloads, reloads without the cache and forgets the avatars, so rows
  // fetch them again.
  cancelAvatarDownloads();
  loadFriends(false);
  picsDic_.clear();
}

void MurmoMsgReceiverSelectViewController::back() {
  cancelAvatarDownloads();
  if (UINavigationController* navigation = navigationController()) {
    navigation->popViewControllerAnimated(true);
  }
}

std::shared_ptr<MBProgressHUD> MurmoMsgReceiverSelectViewController::newHud(const std::string& text,
                                                                            bool failure) {
  UINavigationController* navigation = navigationController();
  // With no navigation view, no HUD is shown and null is returned.
  if (!navigation || !navigation->view()) return nullptr;
  // Swaps the current HUD for a new one on the navigation view.
  MBProgressHUDReplace(hud, *navigation->view(), nullptr, true);
  hud->setLabelText(text);
  if (failure) {
    MBProgressHUDShowImage(*hud, kMBProgressHUDFailureImage);
  }
  hud->show(false);
  // A failure HUD shows the failure image and hides after kReceiverFailDelay. A progress HUD stays
  // until a success or login callback hides it.
  if (failure) hud->hideAfterDelay(true, kReceiverFailDelay);
  return hud;
}

void MurmoMsgReceiverSelectViewController::engineDidStartRequest(LumraEngine& engine) {
  // The label depends on which engine started, "正在搜索" for search and "正在加载" otherwise.
  newHud(engine.apiName == LumraApiMurmoSearchSuggestionsAtUsers ? "正在搜索" : "正在加载", false);
}

void MurmoMsgReceiverSelectViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                             const Value& result) {
  if (hud) hud->hide(false);
  if (engine.apiName == LumraApiMurmoFriendshipsFriendsBilateral) {
    // A reply the adapter cannot parse becomes an empty list, which leaves the table with no
    // sections.
    contentArr = Adapter::adapterForBilateralFriends(result).value_or(Adapter::FriendList{});
    arrangeContent();
  } else if (engine.apiName == LumraApiMurmoSearchSuggestionsAtUsers) {
    searchListArr = Adapter::adapterForFenSi(result).value_or(Adapter::FriendList{});
    if (searchDisplayController && searchDisplayController->searchResultsTableView()) {
      // Only the results table reloads. The grouped friend table keeps its sections.
      searchDisplayController->searchResultsTableView()->reloadData();
    }
  }
}

void MurmoMsgReceiverSelectViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                                         const Error& error) {
  std::string text;
  // Codes below 100, and 101, show "网络未连接". Any other code shows a message chosen by API, so code
  // 404 on the friend list shows "加载失败".
  if (error.code < 100 || error.code == 101) {
    text = "网络未连接";
  } else {
    text = engine.apiName == LumraApiMurmoSearchSuggestionsAtUsers ? "搜索失败" : "加载失败";
  }
  newHud(text, true);
}

bool MurmoMsgReceiverSelectViewController::engineAuthorizeExpired(LumraEngine& engine) {
  // Starts a new sign-in and returns true. On success engineDidLogIn reloads the friends without
  // the cache, even when a search triggered the expiry.
  engine.logIn();
  return true;
}

void MurmoMsgReceiverSelectViewController::engineDidStartLogIn(LumraEngine&) {
  newHud("正在重新登录", false);
}

void MurmoMsgReceiverSelectViewController::engineDidLogIn(LumraEngine&) { loadFriends(false); }

void MurmoMsgReceiverSelectViewController::engineDidFailToLogInWithError(LumraEngine&,
                                                                         const Error*) {
  if (hud) hud->hide(false);
  // When the sign-in fails, the app's login screen is shown.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

}  // namespace lumra
