/*
 * Adds manage mode, long-press and swipe actions, rename, delete and share to the folder browser.
 * In manage mode the chosen row indices sit in selectContent; rename is enabled for exactly one
 * and delete for any. Single actions act on currentEntry, the row at selFileIndex of the current
 * table, after a sheet or alert whose tag the dismissal handlers switch on. Each change first
 * drops the stored listings it makes stale. Its reply updates the rows in place, shows a result
 * panel and relists without the cache. A batch delete may send two requests, folders and files,
 * counted down in batchDeleteReplied.
 */
#include <algorithm>
#include <functional>

#include "browser/BrowserSupport.h"
#include "browser/CreateFolderViewController.h"
#include "browser/LumraViewController.h"
#include "browser/ProgressPanel.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISearchDisplayController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

namespace {

// Splits at every dot and keeps empty pieces: "a.b.c" gives {"a","b","c"}, ".bashrc" gives {"",
// "bashrc"}, and "x" gives {"x"}.
std::vector<std::string> manageSplitAtDots(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(name.substr(start, dot - start));
  }
  parts.push_back(name.substr(start));
  return parts;
}

void manageTabBarHidden(bool hidden) {
  // Without a main view controller the tab bar is left as it is.
  if (auto shell = AppDelegate::sharedAppDelegate().mainViewController) {
    shell->makeTabBarHidden(hidden);
  }
}

}  // namespace

// ---- Manage mode ----

void LumraViewController::buildManageToolbar() {
  // The toolbar actions hold the screen weakly, so a tap after the browser has gone does nothing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto act = [weak](void (LumraViewController::*method)()) {
    return [weak, method](UIBarButtonItem&) {
      if (auto self = std::static_pointer_cast<LumraViewController>(weak.lock())) {
        ((*self).*method)();
      }
    };
  };
  selectAllBtn = UIBarButtonItem::itemWithTitle("全选", UIBarButtonItemStyleBordered,
                                                act(&LumraViewController::selectAllBtnClick));
  selectAllBtn->width = 55;
  newFolderBtn = UIBarButtonItem::itemWithTitle("新建", UIBarButtonItemStyleBordered,
                                                act(&LumraViewController::createNewFolder));
  renameBtn = UIBarButtonItem::itemWithTitle("改名", UIBarButtonItemStyleBordered,
                                             act(&LumraViewController::renameClick));
  delBtn = UIBarButtonItem::itemWithTitle("删除", UIBarButtonItemStyleBordered,
                                          act(&LumraViewController::delFilesActionSheet));
  // Rename and delete start disabled until rows are chosen.
  renameBtn->enabled = false;
  delBtn->enabled = false;
  auto flexible = [] {
    return UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  };
  setToolbarItems({selectAllBtn, flexible(), flexible(), newFolderBtn, flexible(), renameBtn,
                   flexible(), delBtn},
                  false);
}

void LumraViewController::updateManageButtons() {
  // Rename needs exactly one chosen row; delete needs at least one.
  renameBtn->enabled = selectContent.size() == 1;
  delBtn->enabled = !selectContent.empty();
}

void LumraViewController::manage() {
  // The selection is cleared both on entering and on leaving manage mode.
  selectContent.clear();
  std::shared_ptr<UIBarButtonItem> button = navigationItem()->rightBarButtonItem;
  UINavigationController* stack = navigationController();
  // Entering hides the back button and the tab bar, turns on table editing and shows the toolbar.
  // Select-all is enabled only when there are rows. Leaving reverses each step and resets the
  // toolbar.
  if (!_isManaging) {
    CLog::logUsageEvent("lumra_manage");
    navigationItem()->hidesBackButton = true;
    tableView()->setEditing(true, true);
    if (button) button->title = "完成";
    selectAllBtn->enabled = !listContent.empty();
    if (stack) stack->setToolbarHidden(false, true);
    manageTabBarHidden(true);
  } else {
    navigationItem()->hidesBackButton = false;
    tableView()->setEditing(false, true);
    if (button) button->title = "管理";
    if (stack) stack->setToolbarHidden(true, false);
    manageTabBarHidden(false);
    resetManage();
  }
  // The flag flips last, so the branch above reads the old state.
  _isManaging = !_isManaging;
}

void LumraViewController::resetManage() {
  selectContent.clear();
  _isSelectedAll = false;
  // Before buildManageToolbar has run the buttons are null, so only the selection state is reset.
  if (!selectAllBtn) return;
  selectAllBtn->title = "全选";
  renameBtn->enabled = false;
  delBtn->enabled = false;
}

void LumraViewController::selectAllBtnClick() {
  if (_isSelectedAll) {
    CLog::logUsageEvent("lumra_edit_select_cancel");
    selectContent.clear();
    selectAllBtn->title = "全选";
    delBtn->enabled = false;
  } else {
    CLog::logUsageEvent("lumra_edit_select_all");
    selectContent.clear();
    // Select-all takes every row index from 0 to the row count less one.
    for (long row = 0; row < static_cast<long>(listContent.size()); ++row) {
      selectContent.push_back(row);
    }
    selectAllBtn->title = "全不选";
    delBtn->enabled = true;
  }
  _isSelectedAll = !_isSelectedAll;
  // With a single row, select-all leaves exactly one chosen, so rename turns on.
  renameBtn->enabled = selectContent.size() == 1;
  tableView()->reloadData();
}

void LumraViewController::createNewFolder() {
  CLog::logUsageEvent("lumra_edit_create_folder");
  auto dialog = std::make_shared<CreateFolderViewController>();
  // The dialog gets this folder as its parent and this folder's parent as its grandparent.
  dialog->grandparentId = parentDirId.load();
  dialog->parentId = dirID.load();
  dialog->delegate = this;
  auto stack = std::make_shared<UINavigationController>(dialog);
  // A phone presents the dialog on this screen's stack. A tablet puts it in the master popover,
  // but only when a detail controller with that popover exists.
  if (isPhone()) {
    if (UINavigationController* own = navigationController()) {
      own->presentModalViewController(stack, true);
    }
    return;
  }
  dialog->modalPresentationStyle = UIModalPresentationFullScreen;
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  if (detail && detail->masterPopoverController) {
    detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), true);
    detail->masterPopoverController->setContentViewController(stack, true);
  }
}

void LumraViewController::renameClick() {
  if (selectContent.size() != 1) return;
  CLog::logUsageEvent("lumra_edit_rename");
  // The one chosen row becomes selFileIndex, which is where currentEntry and the rename alert
  // look.
  selFileIndex = static_cast<std::uint64_t>(selectContent.front());
  presentRenameAlertView();
}

void LumraViewController::delFilesActionSheet() {
  CLog::logUsageEvent("lumra_edit_delete");
  showSheet(kDeleteChosenSheetTag, "确认删除吗?", {}, true);
}

void LumraViewController::delFiles() {
  std::string folders, files;
  // Folder and file ids go into separate comma lists. For example, folders 7 and 9 and file 12
  // give "7,9" and "12" once the trailing commas are dropped.
  for (long row : selectContent) {
    if (row < 0 || row >= static_cast<long>(listContent.size())) continue;
    const std::shared_ptr<File>& entry = listContent[row];
    if (entry->isDir()) {
      folders += std::to_string(entry->dirId) + ",";
    } else {
      files += std::to_string(entry->fileId) + ",";
    }
  }
  // Counts the requests to wait for: 0, 1 or 2. With nothing chosen no request is sent, and
  // batchDeleteReplied ignores stray replies.
  _deleteCount = (folders.empty() ? 0 : 1) + (files.empty() ? 0 : 1);
  _deleteFailure.reset();
  if (!folders.empty()) folders.pop_back();
  if (!files.empty()) files.pop_back();
  _batchDirs = {folders, false};
  _batchFiles = {files, false};
  if (!folders.empty()) sendBatchDelete(LumraApiDirBatchDeleteDir);
  if (!files.empty()) sendBatchDelete(LumraApiFileBatchDeleteFile);
}

// Any API other than the folder batch is taken as the file batch.
LumraViewController::BatchDeleteRequest& LumraViewController::batchDeleteRequest(int api) {
  return api == LumraApiDirBatchDeleteDir ? _batchDirs : _batchFiles;
}

void LumraViewController::sendBatchDelete(int api) {
  // Stale listings are dropped before sending. With no single entry, only this folder and its
  // parent are involved.
  dropListingsChangedBy(nullptr, true);
  if (api == LumraApiDirBatchDeleteDir) {
    // Folders go on _operationEngine and files on _operationEngine1, each request on its own
    // engine.
    _operationEngine->loadRequestWithApiNameParamsUseCache(api, {{"dir_ids", _batchDirs.ids}},
                                                           false);
  } else {
    _operationEngine1->loadRequestWithApiNameParamsUseCache(api, {{"fids", _batchFiles.ids}},
                                                            false);
  }
}

// ---- Rows in manage mode, long press and swipe ----

void LumraViewController::tableViewDidDeselectRowAtIndexPath(UITableView& table,
                                                             NSIndexPath indexPath) {
  // Deselection changes the selection only in edit mode; every copy of the row is removed.
  if (!table.isEditing()) return;
  std::erase(selectContent, indexPath.row);
  updateManageButtons();
}

void LumraViewController::handleLongPress(UIGestureRecognizer& recognizer) {
  // A long press acts once, when it begins, and never in manage mode.
  if (recognizer.state() != UIGestureRecognizerStateBegan || tableView()->isEditing()) return;
  UITableView& table = currentTable();
  if (!searching()) CLog::logUsageEvent("lumra_long_press");
  std::optional<NSIndexPath> path = table.indexPathForRowAtPoint(recognizer.locationInView(&table));
  // A press outside any row, or past the end of the current rows, does nothing.
  if (!path || path->row >= static_cast<long>(rowsOf(table).size())) return;
  // During a search, the search bar gives up the keyboard before the sheet shows.
  if (searching() && searchDisplayController->searchBar) {
    searchDisplayController->searchBar->resignFirstResponder();
  }
  selFileIndex = static_cast<std::uint64_t>(path->row);
  if (rowsOf(table)[path->row]->isDir()) {
    // The destructive "删除" takes index 0 and the others follow in order: folder sheet 1 = rename;
    // file sheet 1 = share, 2 = rename. The dismissal handler relies on these indices.
    showSheet(kFolderSheetTag, "", {"重命名"}, true);
  } else {
    showSheet(kFileSheetTag, "", {"分享到...", "重命名"}, true);
  }
}

bool LumraViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    UITableView& table, UITableViewCellEditingStyle style, NSIndexPath indexPath) {
  // Other editing styles are accepted without action.
  if (style != UITableViewCellEditingStyleDelete) return true;
  if (auto cell = table.cellForRowAtIndexPath(indexPath)) {
    // The swiped row turns grey while the confirmation shows; cancelling reloads the tables, which
    // clears it.
    cell->setBackgroundColor(UIColor::lightGrayColor());
    cell->contentView()->setBackgroundColor(UIColor::lightGrayColor());
  }
  selFileIndex = static_cast<std::uint64_t>(indexPath.row);
  confirmDeleteCurrentEntry();
  return true;
}

// ---- Sheets and alerts ----

void LumraViewController::showSheet(long tag, const std::string& title,
                                    std::vector<std::string> others, bool destructive) {
  auto sheet = std::make_shared<UIActionSheet>(
      title, this, std::optional<std::string>("取消"),
      destructive ? std::optional<std::string>("删除") : std::nullopt, std::move(others));
  sheet->tag = tag;
  sheet_ = sheet;
  std::shared_ptr<MainViewController> shell = AppDelegate::sharedAppDelegate().mainViewController;
  // The sheet shows from the tab bar when there is one, otherwise in this screen's view.
  if (shell && shell->tabBar()) {
    sheet->showFromTabBar(shell->tabBar());
  } else {
    sheet->showInView(view());
  }
}

std::shared_ptr<File> LumraViewController::currentEntry() {
  FileList& rows = rowsOf(currentTable());
  // An index past the current rows gives nullptr, and every single-entry action stops on it.
  if (selFileIndex >= rows.size()) return nullptr;
  return rows[selFileIndex];
}

void LumraViewController::confirmDeleteCurrentEntry() {
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  const std::string name =
      entry->isDir() ? entry->dirName.value_or("") : entry->fileName.value_or("");
  showSheet(kDeleteOneSheetTag, "确定要删除\"" + name + "\"吗？", {}, true);
}

void LumraViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long index) {
  auto deleteChosen = [&] {
    if (!searching()) CLog::logUsageEvent("lumra_long_press_delete");
    confirmDeleteCurrentEntry();
  };
  auto renameChosen = [&] {
    if (!searching()) CLog::logUsageEvent("lumra_long_press_rename");
    presentRenameAlertView();
  };
  auto redraw = [&] {
    if (searching()) searchDisplayController->searchResultsTableView()->reloadData();
    tableView()->reloadData();
  };
  // Cancel comes after the listed buttons, so on the file and folder sheets it matches no branch.
  // On the two delete sheets it is index 1 and redraws.
  switch (sheet.tag) {
    case kFileSheetTag:
      if (index == 0) deleteChosen();
      if (index == 1) presentShareAlertView();
      if (index == 2) renameChosen();
      break;
    case kFolderSheetTag:
      if (index == 0) deleteChosen();
      if (index == 1) renameChosen();
      break;
    case kDeleteOneSheetTag:
      if (index == 0) {
        if (!searching()) CLog::logUsageEvent("lumra_long_press_delete");
        delFile();
      } else {
        // The redraw reloads both tables, which undoes the grey colour of a swiped row.
        redraw();
      }
      break;
    case kDeleteChosenSheetTag:
      if (index == 0) {
        delFiles();
      } else {
        redraw();
      }
      break;
    default:
      break;
  }
}

void LumraViewController::presentShareAlertView() {
  auto alert = std::make_shared<UIAlertView>(
      "选择分享方式", "", this, std::optional<std::string>("取消"),
      std::vector<std::string>{"分享到Murmo", "私信分享", "电子邮件", "手机短信"});
  // Cancel is index 0, and the four share ways are 1 to 4 in the order listed.
  alert->tag = kShareAlertTag;
  alert_ = alert;
  alert->show();
}

// Drops only the last extension: "a.b.txt" gives "a.b", "notes" stays "notes", and ".bashrc" gives
// "". Folders show their whole name.
std::string LumraViewController::renamePrompt(File& file) {
  if (file.isDir()) return file.dirName.value_or("");
  std::vector<std::string> parts = manageSplitAtDots(file.fileName.value_or(""));
  if (parts.size() < 2) return file.fileName.value_or("");
  parts.pop_back();
  std::string prompt = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) prompt += "." + parts[i];
  return prompt;
}

std::optional<std::string> LumraViewController::renamedName(File& file, const std::string& typed) {
  if (file.isDir()) {
    if (typed == file.dirName.value_or("")) return std::nullopt;
    return typed;
  }
  const std::string name = file.fileName.value_or("");
  std::vector<std::string> parts = manageSplitAtDots(name);
  // Adds the old last extension back: typing "report" for "a.b.txt" gives "report.txt". An
  // unchanged name gives nullopt, so no request is sent.
  std::string newName = parts.size() > 1 ? typed + "." + parts.back() : typed;
  if (newName == name) return std::nullopt;
  return newName;
}

void LumraViewController::presentRenameAlertView() {
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  auto alert = std::make_shared<UIAlertView>(
      "重命名", "\n\n", this, std::optional<std::string>("取消"), std::vector<std::string>{"确定"});
  alert->tag = kRenameAlertTag;
  auto field = std::make_shared<UITextField>(CGRectMake(27, 60, 230, 25));
  field->tag = kRenameFieldTag;
  field->setBackgroundColor(UIColor::whiteColor());
  field->delegate = this;
  field->returnKeyType = UIReturnKeyDone;
  field->clearButtonMode = UITextFieldViewModeWhileEditing;
  field->autocorrectionType = 1;
  field->autocapitalizationType = 0;
  field->text = renamePrompt(*entry);
  alert->addSubview(field);
  alert_ = alert;
  renameField_ = field;
  alert->show();
  // The field takes focus after the alert is shown, so the keyboard comes up.
  field->becomeFirstResponder();
}

void LumraViewController::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  if (alert.tag == kRenameAlertTag) {
    std::shared_ptr<UIView> field = alert.viewWithTag(kRenameFieldTag);
    auto* text = dynamic_cast<UITextField*>(field.get());
    if (text) text->resignFirstResponder();
    // Only index 1, "确定", renames; cancel just drops the keyboard.
    if (index != 1) return;
    // If no text field is found, typedName_ is empty, and rename then reports a blank name.
    typedName_ = text ? std::optional<std::string>(text->text) : std::nullopt;
    rename();
    return;
  }
  if (alert.tag != kShareAlertTag || index < 1 || index > 4) return;
  static constexpr const char* kShareEventValues[] = {"murmo_public", "murmo_private", "email",
                                                      "message"};
  // The share index less one picks the event value, so index 1 logs "murmo_public".
  if (!searching()) CLog::logUsageEvent("lumra_long_press_share", kShareEventValues[index - 1]);
  switch (index) {
    case 1:
      shareWithMurmo();
      break;
    case 2:
      shareWithMurmoMsg();
      break;
    case 3:
      shareWithMail();
      break;
    default:
      shareWithSMS();
      break;
  }
}

// The Return key keeps the typed text, closes the enclosing alert with index 1 as if "确定" were
// pressed, and renames here.
bool LumraViewController::textFieldShouldReturn(UITextField& field) {
  if (field.tag != kRenameFieldTag) return true;
  typedName_ = field.text;
  field.resignFirstResponder();
  for (UIView* up = field.superview(); up; up = up->superview()) {
    if (auto* alert = dynamic_cast<UIAlertView*>(up)) {
      alert->dismissWithClickedButtonIndex(1, true);
      break;
    }
  }
  rename();
  return true;
}

// ---- Rename, delete and share ----

void LumraViewController::rename() {
  theNewName = typedName_;
  // A blank name shows an error panel and sends nothing.
  if (BrowserSupport::isBlank(theNewName)) {
    ProgressPanel::result(hud, panelView(), this, false, EngineErrorText::kFailed, "名称不能为空");
    return;
  }
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  std::optional<std::string> newName = renamedName(*entry, *theNewName);
  if (!newName) return;
  // theNewName now holds the full name, extension included, which operationSucceeded applies to
  // the entry.
  theNewName = newName;
  // A rename does not change the parent's counts, so the parent listing is kept.
  dropListingsChangedBy(entry.get(), false);
  if (entry->isDir()) {
    _operationEngine->loadRequestWithApiNameParamsUseCache(
        LumraApiDirRenameDir, {{"dir_id", std::to_string(entry->dirId)}, {"new_name", *newName}},
        false);
  } else {
    _operationEngine->loadRequestWithApiNameParamsUseCache(
        LumraApiFileRenameFile, {{"fid", std::to_string(entry->fileId)}, {"new_name", *newName}},
        false);
  }
}

void LumraViewController::delFile() {
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  dropListingsChangedBy(entry.get(), true);
  if (entry->isDir()) {
    _operationEngine->loadRequestWithApiNameParamsUseCache(
        LumraApiDirDeleteDir, {{"dir_id", std::to_string(entry->dirId)}}, false);
  } else {
    _operationEngine->loadRequestWithApiNameParamsUseCache(
        LumraApiFileDeleteFile, {{"fid", std::to_string(entry->fileId)}}, false);
  }
}

void LumraViewController::shareWithWay(int way) {
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  // The previous share helper is released before a new one is made for the chosen way.
  shares.reset();
  shares = ShellServices::shared().shares(way, this, this);
  shares->getLinkForFile(entry);
}

void LumraViewController::shareWithMurmo() { shareWithWay(LinkShare::kWayMurmo); }

void LumraViewController::shareWithMail() { shareWithWay(LinkShare::kWayMail); }

void LumraViewController::shareWithSMS() { shareWithWay(LinkShare::kWaySMS); }

void LumraViewController::shareWithMurmoMsg() {
  std::shared_ptr<File> entry = currentEntry();
  if (!entry) return;
  auto stack = std::make_shared<UINavigationController>(
      ShellServices::shared().shareMurmoMsgViewController(entry));
  Static::customizeNavigationController(*stack);
  // A phone presents the share screen from this screen. A tablet shows it as a form sheet from the
  // split view, if that still exists.
  if (isPhone()) {
    presentModalViewController(stack, true);
    return;
  }
  stack->modalPresentationStyle = UIModalPresentationFormSheet;
  if (auto split = ShellServices::shared().splitViewController.lock()) {
    split->presentModalViewController(stack, true);
  }
}

void LumraViewController::sharesStartCreateLink(LinkShare&) {
  ProgressPanel::spinner(hud, panelView(), this, "正在生成分享链接");
}

void LumraViewController::sharesCreateLinkSuccessWithLink(LinkShare&, const std::string&) {
  MBProgressHUDHide(hud);
}

void LumraViewController::sharesCreateLinkFailWithMessage(
    LinkShare&, const std::optional<std::string>& message) {
  ProgressPanel::result(hud, panelView(), this, false, EngineErrorText::kFailed,
                        message.value_or(""));
}

// ---- Operation replies ----

void LumraViewController::dropListingsChangedBy(File* entry, bool deleting) {
  // The service may make the change whatever becomes of its answer (a sign-out, a screen
  // left, a kill): a stored listing from before it must not be shown for the folder afterwards.
  Static::clearDirCache(std::to_string(dirID.load()));
  // A search result may lie in another folder.
  if (entry) {
    // The entry's own folder is dirParentId for a folder and fileDirId for a file. A result from
    // folder 42 seen while browsing folder 7 also drops folder 42's listing.
    const std::uint64_t folder = entry->isDir() ? entry->dirParentId : entry->fileDirId;
    if (folder != dirID.load()) Static::clearDirCache(std::to_string(folder));
  }
  // The parent's listing counts this folder's entries.
  if (deleting && parentDirId.load() != dirID.load()) clearParentCache();
}

void LumraViewController::relistAfterOperation(bool dropParentListing) {
  showLoading = false;
  // The parent listing is dropped only on request, and not when the parent id equals this folder's
  // id.
  if (dropParentListing && parentDirId.load() != dirID.load()) clearParentCache();
  getFileListUseCache(false);
}

void LumraViewController::batchDeleteReplied(const std::optional<std::string>& failure) {
  // A reply of a batch that a failed sign-in ended has nothing left to report.
  if (_deleteCount == 0) return;
  // Only the first failure is kept and reported.
  if (failure && !_deleteFailure) _deleteFailure = failure;
  // The outcome is shown only after the last outstanding request of the batch replies.
  if (--_deleteCount > 0) return;
  if (!_deleteFailure) {
    std::vector<long> rows = selectContent;
    // Rows are erased from the largest index down, with duplicates removed, so no erase shifts a
    // later one or removes a row twice. For example, {1,3,3} becomes {3,1}.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (long row : rows) {
      if (row >= 0 && row < static_cast<long>(listContent.size())) {
        listContent.erase(listContent.begin() + row);
      }
    }
    tableView()->reloadData();
    if (tableView()->isEditing()) {
      selectContent.clear();
      updateManageButtons();
    }
    ProgressPanel::result(hud, panelView(), this, true, "操作完成");
  } else {
    // On any failure the rows stay as they were, and the relist below shows what the service
    // actually holds.
    ProgressPanel::result(hud, panelView(), this, false, EngineErrorText::kFailed, *_deleteFailure);
  }
  _deleteFailure.reset();
  relistAfterOperation(true);
}

void LumraViewController::operationSucceeded(LumraEngine& engine) {
  const int api = engine.apiName;
  if (api == LumraApiDirBatchDeleteDir || api == LumraApiFileBatchDeleteFile) {
    // Icon downloads are cleared before the rows change.
    clearIconDownloader();
    batchDeleteReplied(std::nullopt);
    return;
  }
  if (tableView()->isEditing()) {
    selectContent.clear();
    updateManageButtons();
  }
  std::shared_ptr<File> entry = currentEntry();
  // A single delete removes the entry by pointer from the search lists while searching, or from
  // listContent otherwise.
  if (api == LumraApiDirDeleteDir || api == LumraApiFileDeleteFile) {
    clearIconDownloader();
    if (entry) {
      if (searching()) {
        std::erase(filteredListContent, entry);
        std::erase(filteredListContentForScope, entry);
        searchDisplayController->searchResultsTableView()->reloadData();
      } else {
        std::erase(listContent, entry);
      }
    }
    tableView()->reloadData();
    ProgressPanel::result(hud, panelView(), this, true, "删除成功");
    relistAfterOperation(true);
    return;
  }
  if (entry && theNewName) {
    if (entry->isDir()) {
      entry->dirName = theNewName;
    } else {
      CachedFile cached = entry->cachedFile();
      // A file whose cached copy is renamed takes the new cached file. Otherwise only its fileName
      // changes.
      if (Static::renameFile(cached, *theNewName)) {
        entry->takeCachedFile(cached);
      } else {
        entry->fileName = theNewName;
      }
    }
  }
  currentTable().reloadData();
  ProgressPanel::result(hud, panelView(), this, true, "改名成功");
  relistAfterOperation(false);
}

void LumraViewController::operationFailed(LumraEngine& engine, const Error& error) {
  using namespace EngineErrorText;
  const int api = engine.apiName;
  const bool batch = api == LumraApiDirBatchDeleteDir || api == LumraApiFileBatchDeleteFile;
  // A transport error, or one that is not a server error, gives the network hint or the
  // unknown-code text. In a batch it only counts the reply down.
  if (isTransport(error) || !isServer(error)) {
    const std::string details = isTransport(error) ? kCheckNetwork : unknownCode(error);
    if (batch) {
      batchDeleteReplied(details);
      return;
    }
    ProgressPanel::result(hud, panelView(), this, false, kFailed, details);
    tableView()->reloadData();
    return;
  }
  if (batch) {
    batchDeleteReplied(unknown(error));
    return;
  }
  const long code = serverCode(error);
  std::string details;
  // Code 40308 means too frequent for every API. The other codes are read per API, and the last
  // branch covers folder renames and any other API.
  if (code == 40308) {
    details = kTooFrequent;
  } else if (api == LumraApiFileDeleteFile) {
    details = code == 2                                   ? "文件不存在"
              : code == 3                                 ? "文件被锁定"
              : (code == 5 || code == 602 || code == 900) ? kBusy
                                                          : unknown(error);
  } else if (api == LumraApiDirDeleteDir) {
    details = code == 2 ? "目录不存在" : (code == 5 || code == 900) ? kBusy : unknown(error);
  } else if (api == LumraApiFileRenameFile) {
    details = (code == 1 || code == 4)                                   ? "文件不存在"
              : code == 2                                                ? kNameCharacters
              : code == 6                                                ? "新名称已经存在"
              : (code == 5 || code == 601 || code == 602 || code == 900) ? kBusy
                                                                         : unknown(error);
  } else {
    details = code == 2                                   ? "目录不存在"
              : code == 3                                 ? kNameCharacters
              : code == 4                                 ? "新名称已经存在"
              : (code == 5 || code == 602 || code == 900) ? kBusy
                                                          : unknown(error);
  }
  ProgressPanel::result(hud, panelView(), this, false, kFailed, details);
  showLoading = false;
  // After a failed single delete the list is fetched again, so the rows match what the service
  // holds.
  if (api == LumraApiFileDeleteFile || api == LumraApiDirDeleteDir) getFileListUseCache(false);
}

}  // namespace lumra
