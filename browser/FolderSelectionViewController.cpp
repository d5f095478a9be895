/*
 * Runs one level of the folder chooser. Each level lists the folders of dirID through its own
 * engine, and tapping a row pushes a new level for that folder with the same delegate, so every
 * level reports to one opener. "选择" builds a FolderSelectionInfo from this level's dirID and file,
 * hands it over, then closes. "取消" only closes. "新建文件夹" opens the folder dialog: modally on a
 * phone, or in whichever popover is showing on a tablet; the dialog's success relists this level
 * without the cache. Engine callbacks drive the pull-refresh spinner, the rows and the error
 * panel, and an expired sign-in is answered by logging in and relisting.
 */
#include "browser/FolderSelectionViewController.h"

#include "browser/BrowserSupport.h"
#include "browser/CreateFolderViewController.h"
#include "browser/ProgressPanel.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

FolderSelectionViewController::FolderSelectionViewController()
    : _getListEngine(std::make_unique<LumraEngine>()) {
  // Every engine callback below reaches this level through this pointer; the destructor clears it
  // again.
  _getListEngine->delegate = this;
}

FolderSelectionViewController::~FolderSelectionViewController() {
  // Cleared first, together with the panel's delegate, so that no engine or panel callback can
  // reach this level while it is being destroyed.
  _getListEngine->delegate = nullptr;
  delegate = nullptr;
  if (hud) hud->delegate = nullptr;
}

void FolderSelectionViewController::viewDidLoad() {
  PullRefreshTableViewController::viewDidLoad();
  clearsSelectionOnViewWillAppear = false;
  tableView()->rowHeight = 55;
  // Bar button actions hold the screen weakly, so the buttons never keep the chooser alive, and a
  // tap that arrives after it has gone does nothing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto act = [weak](void (FolderSelectionViewController::*method)()) {
    return [weak, method](UIBarButtonItem&) {
      // The cast holds because the weak pointer came from this FolderSelectionViewController's own
      // weak_from_this.
      if (auto self = std::static_pointer_cast<FolderSelectionViewController>(weak.lock())) {
        ((*self).*method)();
      }
    };
  };
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
      "取消", UIBarButtonItemStyleBordered, act(&FolderSelectionViewController::dismiss));
  navigationItem()->prompt = "选择一个目标文件夹";
  // Only the root titles itself here. A sub-level gets its folder's name from the level that
  // pushes it, before it is loaded.
  if (dirID.load() == 0) setTitle(kRootTitle);
  setToolbarItems(
      {UIBarButtonItem::itemWithTitle("新建文件夹", UIBarButtonItemStyleBordered,
                                      act(&FolderSelectionViewController::createNewFolder)),
       UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace),
       UIBarButtonItem::itemWithTitle("选择", UIBarButtonItemStyleDone,
                                      act(&FolderSelectionViewController::selected))},
      false);
  // The toolbar holds "新建文件夹" and "选择". viewWillAppear shows it again each time the level appears.
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(false, false);
  contentSizeForViewInPopover = CGSizeMake(320, 536);
  // Starts unset, so a close that is not a selection counts as a cancel in dismiss.
  _isSelected = false;
}

void FolderSelectionViewController::viewWillAppear(bool animated) {
  PullRefreshTableViewController::viewWillAppear(animated);
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(false, false);
  // Each appearance relists and accepts a cached answer; pull-to-refresh and folder creation pass
  // false instead.
  getFileListUseCache(true);
}

bool FolderSelectionViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

void FolderSelectionViewController::getFileListUseCache(bool useCache) {
  _getListEngine->loadRequestWithApiNameParamsUseCache(
      LumraApiDirGetList, {{"dir_id", std::to_string(dirID.load())}}, useCache);
}

std::shared_ptr<UITableViewCell> FolderSelectionViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  // A row past the end of listContent gets a bare cell instead of an out-of-range read.
  if (indexPath.row >= static_cast<long>(listContent.size())) return cell;
  const std::shared_ptr<File>& entry = listContent[indexPath.row];
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->text = entry->dirName.value_or("");
  cell->accessoryType = UITableViewCellAccessoryDisclosureIndicator;
  // The detail line is the entry's ltime as a date, then its child-folder count, for example
  // "<date>, 3个文件夹".
  cell->detailTextLabel()->text = BrowserSupport::dateText(entry->ltime) + ", " +
                                  std::to_string(entry->dirChildNum) + "个文件夹";
  cell->imageView()->image = entry->icon();
  return cell;
}

void FolderSelectionViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                     NSIndexPath indexPath) {
  if (indexPath.row >= static_cast<long>(listContent.size())) return;
  const std::shared_ptr<File>& entry = listContent[indexPath.row];
  // The new level gets the entry as file and the entry's dirId, so a selection there reports the
  // folder's name, and a folder created there gets dirParentId as its grandparent.
  auto level = std::make_shared<FolderSelectionViewController>();
  level->file = entry;
  level->dirID = entry->dirId;
  level->setTitle(entry->dirName.value_or(""));
  level->delegate = delegate;
  if (UINavigationController* stack = navigationController())
    stack->pushViewController(level, true);
  table.deselectRowAtIndexPath(indexPath, true);
}

void FolderSelectionViewController::selected() {
  if (delegate) {
    // The usage event is logged only when the opener says it is an upload picker; with no delegate
    // at all, nothing is handed over, but the chooser still closes.
    if (uploadPicker()) CLog::logUsageEvent("upload_change_dir_confirm");
    FolderSelectionInfo info;
    info.dirID = dirID.load();
    // The root has no file, so it reports kRootTitle and a null file.
    info.dirName = file ? file->dirName.value_or("") : kRootTitle;
    info.file = file;
    delegate->folderSelectionViewControllerDidFinishSelectWithInfo(*this, info);
  }
  // Set before dismiss so that dismiss logs no cancel event; dismiss clears it again, which leaves
  // each close judged on its own.
  _isSelected = true;
  dismiss();
}

void FolderSelectionViewController::dismiss() {
  if (!_isSelected && uploadPicker()) CLog::logUsageEvent("upload_change_dir_cancel");
  _isSelected = false;
  // On a tablet the chooser is popover content, so it is taken away through
  // BrowserSupport::restorePopoverContent instead of by dismissing a modal.
  if (BrowserSupport::onTablet()) {
    BrowserSupport::restorePopoverContent();
    return;
  }
  if (UINavigationController* stack = navigationController()) {
    stack->dismissModalViewControllerAnimated(true);
  }
}

void FolderSelectionViewController::createNewFolder() {
  if (uploadPicker()) CLog::logUsageEvent("upload_change_dir_create_folder");
  UINavigationController* chooserStack = navigationController();
  if (BrowserSupport::onTablet() && chooserStack) {
    // On a tablet a spinner covers the chooser stack while the dialog is up;
    // closeCreateFolderViewController hides it.
    ProgressPanel::spinner(hud, *chooserStack->view(), this, "");
  }
  auto dialog = std::make_shared<CreateFolderViewController>();
  // This level's own parent becomes the dialog's grandparent, and 0 is used at the root, which has
  // no file.
  dialog->grandparentId = file ? file->dirParentId : 0;
  dialog->parentId = dirID.load();
  dialog->delegate = this;
  auto dialogStack = std::make_shared<UINavigationController>(dialog);
  // Without a navigation stack the dialog is built but never shown.
  if (!chooserStack) return;
  // The chooser's stack is held by a shared pointer and pushed onto a content array, which keeps
  // it alive while the dialog takes its place in the popover.
  std::shared_ptr<UIViewController> chooser = chooserStack->shared_from_this();
  if (!BrowserSupport::onTablet()) {
    chooserStack->presentModalViewController(dialogStack, true);
    return;
  }
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  std::shared_ptr<UIPopoverController> reader = app.readerPopover();
  // If the reader popover is visible, the dialog replaces the chooser there. Otherwise the detail
  // controller's master popover is resized to 320 by 600 and used instead.
  if (reader && reader->isPopoverVisible()) {
    app.readerPopoverContentArray.push_back(chooser);
    reader->setContentViewController(dialogStack, true);
    return;
  }
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  // With no detail controller or master popover, no dialog is shown.
  if (!detail || !detail->masterPopoverController) return;
  detail->popoverContentArray.push_back(chooser);
  detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), true);
  detail->masterPopoverController->setContentViewController(dialogStack, true);
}

void FolderSelectionViewController::closeCreateFolderViewController() {
  // Only a tablet showed the spinner, so only a tablet hides it.
  if (BrowserSupport::onTablet()) MBProgressHUDHide(hud);
}

void FolderSelectionViewController::engineDidStartRequest(LumraEngine& engine) {
  if (engine.apiName == LumraApiDirGetList) startLoading();
}

void FolderSelectionViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                      const Value& result) {
  // Only list replies change the rows; any other API reply is ignored.
  if (engine.apiName != LumraApiDirGetList) return;
  stopLoading();
  // The adapter is asked for folders only. A reply it cannot read gives an empty list instead of
  // leaving the old rows.
  listContent = Adapter::adapterForFileListOnlyDir(result, true)
                    .value_or(std::vector<std::shared_ptr<File>>());
  tableView()->reloadData();
}

void FolderSelectionViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                                  const Error& error) {
  using namespace EngineErrorText;
  stopLoading();
  // The panel goes over the navigation stack's view when there is one, so it covers the bars too;
  // otherwise it goes over this level's own view.
  UIView& over = navigationController() ? *navigationController()->view() : *view();
  // A transport failure is reported for any API. The reload redraws the rows as they stand.
  if (isTransport(error)) {
    ProgressPanel::result(hud, over, this, false, kFailed, kCheckNetwork);
    tableView()->reloadData();
    return;
  }
  // Other server errors are shown only for list requests. An error that is neither transport nor
  // server shows nothing beyond the stopped spinner.
  if (!isServer(error) || engine.apiName != LumraApiDirGetList) return;
  const long code = serverCode(error);
  // Codes 900 and 902 both give the busy text, code 2 a missing-folder text, and any other code
  // the engine's unknown-error text.
  ProgressPanel::result(hud, over, this, false, "加载失败",
                        (code == 900 || code == 902) ? kBusy
                        : code == 2                  ? "目录不存在"
                                                     : unknown(error));
}

// Returning true says the expiry is handled here: the engine logs in, and engineDidLogIn resumes.
bool FolderSelectionViewController::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

void FolderSelectionViewController::engineDidLogIn(LumraEngine& engine) {
  // After the sign-in the list is fetched again without the cache.
  if (engine.apiName == LumraApiDirGetList) getFileListUseCache(false);
}

void FolderSelectionViewController::hudWasHidden(MBProgressHUD& hidden) {
  // Releases the panel once it is hidden, as MBProgressHUDRemoveHidden is asked with this hud and
  // the hidden one.
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
