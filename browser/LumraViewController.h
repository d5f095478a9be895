#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/CreateFolderDelegate.h"
#include "browser/IconDownloader.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/PullRefreshTableViewController.h"
#include "core/ShareDelegate.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UITextField.h"

namespace lumra {

class File;
class UIBarButtonItem;

// The folder browser of the first tab: one screen per folder level (the root is folder 0). It
// lists the folder through the disk API (from the reply cache when it appears, from the service
// when pulled or after a change), shows each entry as a two-line row, opens a folder as a new
// level and a file in its viewer, and records usage events.
//
// Manage mode chooses rows with check marks and offers select all, new folder, rename and delete
// in the toolbar; a long press on a row offers delete, rename and (files) share. Sheets and
// alerts are told apart by their tags.
//
// The search bar above the rows offers the folder's files when a search begins and searches the
// whole disk with the Search key; four kind buttons narrow either. Main thread only.
class LumraViewController : public PullRefreshTableViewController,
                            public LumraEngineDelegate,
                            public MBProgressHUDDelegate,
                            public UIActionSheetDelegate,
                            public UIAlertViewDelegate,
                            public UITextFieldDelegate,
                            public UIGestureRecognizerDelegate,
                            public ShareDelegate,
                            public UISearchBarDelegate,
                            public UISearchDisplayDelegate,
                            public CreateFolderDelegate,
                            public IconDownloaderDelegate {
 public:
  using FileList = std::vector<std::shared_ptr<File>>;

  static constexpr CGFloat kRowHeight = 55;
  // Sheet and alert tags.
  static constexpr long kFileSheetTag = 10001;
  static constexpr long kFolderSheetTag = 10002;
  static constexpr long kShareAlertTag = 10003;
  static constexpr long kRenameAlertTag = 10004;
  static constexpr long kDeleteOneSheetTag = 10005;
  static constexpr long kRenameFieldTag = 10006;
  static constexpr long kDeleteChosenSheetTag = 10009;

  LumraViewController();
  ~LumraViewController() override;
  const char* className() const override { return "LumraViewController"; }

  // The folder this level lists, and the folder whose listing shows it (0 for the root and its
  // direct sub-folders).
  std::atomic<std::uint64_t> dirID{0};
  std::atomic<std::uint64_t> parentDirId{0};
  // The listing: folders first, then files, each in the service's order.
  FileList listContent;
  // The search's rows, and its candidates before the kind filter.
  FileList filteredListContent;
  FileList filteredListContentForScope;
  // Whether the next listing request shows the pull-down loading state.
  bool showLoading = false;
  // The progress panel shown, or nullptr.
  std::shared_ptr<MBProgressHUD> hud;
  // Rows of listContent chosen in manage mode, in the order chosen.
  std::vector<long> selectContent;
  // The row of the entry a single operation works on (of the search results while searching).
  std::uint64_t selFileIndex = 0;
  // The name a rename sends.
  std::optional<std::string> theNewName;
  std::shared_ptr<UIBarButtonItem> selectAllBtn;
  std::shared_ptr<UIBarButtonItem> newFolderBtn;
  std::shared_ptr<UIBarButtonItem> renameBtn;
  std::shared_ptr<UIBarButtonItem> delBtn;
  // The link share of the last share.
  std::unique_ptr<LinkShare> shares;
  // The search bar over the rows (the table's header) with the kind buttons.
  std::shared_ptr<UISearchBar> searchBar;

  // Icon loads started for rows, by table and row; a row is loaded once until cleared.
  std::map<std::pair<const UITableView*, NSIndexPath>, std::shared_ptr<IconDownloader>>
      imageDownloadsInProgress;

  // ---- List icons ----

  void startIconDownload(const std::shared_ptr<File>& file, NSIndexPath indexPath,
                         UITableView& table);
  // Starts the loads of the visible rows without a cached icon.
  void loadImagesForOnscreenRows();
  // Cancels every load and forgets them.
  void clearIconDownloader();
  void appImageDidLoad(IconDownloader& loader) override;
  void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;

  // ---- Search ----

  // The kind buttons, in order.
  static constexpr const char* kScopeTitles[] = {"全部", "图片", "文档", "音乐"};
  // Whether an entry of viewer kind `reader` passes the kind button titled `scope`.
  static bool containsReaderInScope(const std::string& reader, const std::string& scope);
  // The candidates that pass the chosen kind become the result rows.
  void filterWithScope();
  // Searches the whole disk for `keyword` (API 25).
  void searchLumraFileList(const std::string& keyword);

  bool searchBarShouldBeginEditing(UISearchBar& bar) override;
  void searchBarSearchButtonClicked(UISearchBar& bar) override;
  void searchBarSelectedScopeButtonIndexDidChange(UISearchBar& bar, long index) override;
  void searchBarTextDidEndEditing(UISearchBar& bar) override;
  void searchBarCancelButtonClicked(UISearchBar& bar) override;
  void searchDisplayControllerDidBeginSearch(UISearchDisplayController& controller) override;

  // Asks for the listing (API 1), from the reply cache when `useCache` holds a reply.
  void getFileListUseCache(bool useCache);
  // Drops the cached listing of parentDirId.
  void clearParentCache();
  // The listing converted on the adapter's thread, back on the main thread.
  void adapterList(FileList list);

  // ---- Manage mode and operations ----

  // Enters or leaves manage mode (the right navigation button).
  void manage();
  bool isManaging() const { return _isManaging; }
  // Clears the choice and disables rename and delete.
  void resetManage();
  void selectAllBtnClick();
  // Opens the new-folder dialog for this folder.
  void createNewFolder();
  void createFolderSuccess() override { getFileListUseCache(false); }
  void renameClick();
  void delFilesActionSheet();
  // Deletes the chosen rows: one request for the folders, one for the files.
  void delFiles();
  void handleLongPress(UIGestureRecognizer& recognizer);
  void presentShareAlertView();
  void presentRenameAlertView();
  // Renames the current entry to the typed name (keeping a file's extension).
  void rename();
  // Deletes the current entry.
  void delFile();
  void shareWithMurmo();
  void shareWithMail();
  void shareWithSMS();
  void shareWithMurmoMsg();
  // The entry single operations work on: of the search results while searching, else of the
  // listing; nullptr when selFileIndex is outside the list.
  std::shared_ptr<File> currentEntry();

  // The rename prompt's text for `file`: a folder's name, a file's name without its last
  // extension.
  static std::string renamePrompt(File& file);
  // The name a rename of `file` to `typed` sends (a file keeps its extension); nothing when it
  // is the current name.
  static std::optional<std::string> renamedName(File& file, const std::string& typed);

  void refresh() override;
  void startLoading() override;
  void stopLoading() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Leaving its navigation stack (a back, its tab tapped again, a sign-out): a rename or delete
  // still waiting keeps running without the screen, and the listings it changes are asked anew.
  void willMoveToParentViewController(UIViewController* parent) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  // While a search shows rows, the result table reloads.
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;

  long tableViewNumberOfRowsInSection(UITableView& tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
  void tableViewDidDeselectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
  std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      UITableView&, NSIndexPath) override {
    return UITableViewCellEditingStyleCheckMark;
  }
  bool tableViewCommitEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                    UITableViewCellEditingStyle style,
                                                    NSIndexPath indexPath) override;

  void actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long index) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;
  bool textFieldShouldReturn(UITextField& field) override;

  void sharesStartCreateLink(LinkShare& share) override;
  void sharesCreateLinkSuccessWithLink(LinkShare& share, const std::string& link) override;
  void sharesCreateLinkFailWithMessage(LinkShare& share,
                                       const std::optional<std::string>& message) override;

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

  void hudWasHidden(MBProgressHUD& hidden) override;

  // The engines: listing (and search), single operations and folder batches, file batches.
  LumraEngine& getListEngine() { return *_getListEngine; }
  LumraEngine& operationEngine() { return *_operationEngine; }
  LumraEngine& operationEngine1() { return *_operationEngine1; }

 protected:
  // The view the progress panels cover: the navigation stack's, else the screen's own.
  UIView& panelView();
  // The entries the rows of `tableView` show.
  FileList& rowsOf(UITableView& tableView);
  bool isPhone() const;
  // Whether the search display is active.
  bool searching() const;
  // The table the current entry's rows are in.
  UITableView& currentTable();

  std::unique_ptr<LumraEngine> _getListEngine;
  std::unique_ptr<LumraEngine> _operationEngine;
  std::unique_ptr<LumraEngine> _operationEngine1;
  // Seconds since 1970 at the last appearance; 0 while no visit is timed.
  double _timePassedMs = 0;
  bool _isManaging = false;
  bool _isSelectedAll = false;
  // Batch delete replies still outstanding, and the text of the first failed one.
  int _deleteCount = 0;
  std::optional<std::string> _deleteFailure;
  // One request of a batch delete: the ids it sends, and whether it was sent again already
  // after a new sign-in (it is, once).
  struct BatchDeleteRequest {
    std::string ids;
    bool repeated = false;
  };
  BatchDeleteRequest _batchDirs;
  BatchDeleteRequest _batchFiles;

 private:
  void listingFailed(const Error& error);
  void buildManageToolbar();
  // After a change of the choice: rename with exactly one row, delete with at least one.
  void updateManageButtons();
  void showSheet(long tag, const std::string& title, std::vector<std::string> others,
                 bool destructive);
  void confirmDeleteCurrentEntry();
  void shareWithWay(int way);
  void setUpSearch();
  // Makes this screen the search display's delegate, result data source and result delegate,
  // or (with nullptr) detaches it.
  void attachSearchDisplay(bool attach);
  void searchFailed(const Error& error);
  // Replies of the operations (APIs 5, 6, 9, 10, 29, 30).
  void operationSucceeded(LumraEngine& engine);
  void operationFailed(LumraEngine& engine, const Error& error);
  // One reply of a batch delete; `failure` is the text of a failed one.
  void batchDeleteReplied(const std::optional<std::string>& failure);
  // The batch request of API 29 or 30, and sending it.
  BatchDeleteRequest& batchDeleteRequest(int api);
  void sendBatchDelete(int api);
  // Drops the stored listings a rename or delete about to be sent makes stale: this folder's,
  // the folder of `entry` (when given), and with `deleting` the parent's.
  void dropListingsChangedBy(File* entry, bool deleting);
  // Result of a completed operation, then the silent relisting.
  void relistAfterOperation(bool dropParentListing);
  // The typed name of the last rename prompt; a repeated rename starts from it again.
  std::optional<std::string> typedName_;
  // The sheet, alert and rename field shown last; they lose this screen as delegate with it.
  std::weak_ptr<UIActionSheet> sheet_;
  std::weak_ptr<UIAlertView> alert_;
  std::weak_ptr<UITextField> renameField_;
  // Lets an adapter reply that arrives after the screen went find that out.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Listings are adapted off the main thread and can come back out of order: only the answer
  // that arrived last is shown, so an older one never hides a change the newer one holds.
  std::uint64_t lastListing_ = 0;
};

}  // namespace lumra
