#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/PullRefreshTableViewController.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UISearchDisplayController.h"

namespace lumra {

class MainViewController;
class ShareCateViewController;
class ShareListViewController;

// A paged list of public shared files: the hot files of the whole service (the hot-share tab's
// own list, with a search over all public shares) or of one category (pushed by the category
// page). Pages of 50 come one at a time through the footer's more button; a pull reloads from
// the first page. Pinned files are badged. A tap opens the hot file page. Main thread only.
class HotFileListViewController : public PullRefreshTableViewController,
                                  public LumraEngineDelegate,
                                  public UISearchBarDelegate,
                                  public UISearchDisplayDelegate,
                                  public MBProgressHUDDelegate {
 public:
  static constexpr CGFloat kRowHeight = 55;
  // The tag of the pinned badge inside a cell.
  static constexpr long kPinnedBadgeTag = 215;
  static constexpr const char* kLastHotFileIdKey = "lastHotFileId";

  HotFileListViewController();
  ~HotFileListViewController() override;
  const char* className() const override { return "HotFileListViewController"; }

  std::unique_ptr<LumraEngine> getListEngine;
  // The last list request failed for network reasons while the list was empty; row taps do
  // nothing until an answer comes.
  bool refreshFail = false;
  std::shared_ptr<MBProgressHUD> hud;
  std::vector<std::shared_ptr<File>> listData;
  std::vector<std::shared_ptr<File>> searchListData;
  // The pages to fetch next.
  int listDataPageNo = 1;
  int searchListDataPageNo = 1;
  // Show the pull header's loading state at the next list request.
  bool shouldShowLoadinView = true;
  // The hot-share tab screen, whose navigation stack carries pushes and panels; not owned.
  ShareListViewController* shareListViewController = nullptr;
  std::shared_ptr<UIButton> moreButton;
  std::shared_ptr<UIButton> moreButtonForSearch;
  std::shared_ptr<UIActivityIndicatorView> indicator;
  std::shared_ptr<UIActivityIndicatorView> indicatorForSearch;
  // The category shown; empty on the main hot list.
  std::optional<std::string> cateID;
  // The category page that opened this list; nullptr on the main hot list. Not owned.
  ShareCateViewController* cateViewController = nullptr;
  bool isRecommend = false;

  void setShareListViewController(ShareListViewController* screen) {
    shareListViewController = screen;
  }
  // Whether this is the tab's own list (no category).
  bool isMainHotList() const { return !cateID || cateID->empty(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // The footer buttons: the next page of the list, of the search results.
  void showMore();
  void showMoreSearch();
  void refresh() override;
  // Asks for the list page listDataPageNo.
  virtual void getHotFileList();
  // Asks for the search page searchListDataPageNo.
  void searchHotFileList(const std::string& keyword);
  // A search goes out on the engine of the list pages and drops a page still on its way: its
  // spinner ends here, and the page is asked for again next time (a next page by the more
  // button, a first page when the search is cancelled).
  void endPageDroppedBySearch();
  void presentFileViewController(const std::shared_ptr<File>& file);
  // Whether the search results show.
  bool searchActive() const;

  // Table (the list and the search results alike).
  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;

  // Search bar.
  void searchBarSearchButtonClicked(UISearchBar& bar) override;
  void searchBarTextDidChange(UISearchBar& bar, const std::string& text) override;
  // Also asks again for a first page that the search dropped.
  void searchBarCancelButtonClicked(UISearchBar& bar) override;
  void searchBarTextDidBeginEditing(UISearchBar& bar) override;

  // Engine.
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;

  void hudWasHidden(MBProgressHUD& hud) override;

 protected:
  // The list's own rows: listData, or the search results when `table` shows them and they are
  // not empty.
  const std::vector<std::shared_ptr<File>>& filesFor(const UITableView& table) const;
  bool isSearchTable(const UITableView& table) const;
  // The view panels cover: the tab's navigation stack's, else this screen's.
  std::shared_ptr<UIView> panelHost();
  // A new panel over panelHost, shown; with `failed` the failure cross.
  std::shared_ptr<MBProgressHUD> showPanel(const std::string& label, const std::string& details,
                                           bool failed);
  void hidePanel();
  // The navigation stack pushes go on: the tab's, or this screen's own.
  UINavigationController* pushStack() const;
  static std::shared_ptr<MainViewController> mainTabBar();

  // Whether cells badge pinned files.
  virtual bool badgesPinnedFiles() const { return true; }

 private:
  std::shared_ptr<UIButton> makeMoreButton(std::shared_ptr<UIActivityIndicatorView>& spinner,
                                           void (HotFileListViewController::*action)());
  void hotListSucceeded(const Value& result);
  void searchSucceeded(const Value& result);

  // A search dropped the first page on its way; it is asked for again when the search is
  // cancelled.
  bool firstPageDropped_ = false;
};

}  // namespace lumra
