/*
 * Shows the favourites held by the download manager as a table, one row per File, with an
 * empty-state picture as the section header when there are none. viewWillAppear rereads the list,
 * rebuilds the picture subset imgListData and reloads. A delete waits for an action-sheet
 * confirmation and then runs through a short-lived FavoriteDB; a move rewrites every sort value
 * and rereads the list. Three file-level statics count the table's canEdit calls so that one event
 * is logged per edit pass not caused by a delete or move. updateProgress may arrive on any thread
 * and is applied on the main thread to the row found by file id.
 */
#include "browser/FavoritesListViewController.h"

#include <algorithm>
#include <cstdio>

#include "browser/DownloadManager.h"
#include "browser/FavoriteDB.h"
#include "browser/OpenFile.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/File.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {
namespace {

// One editing pass of the table asks about every row; the counter tells when a pass is complete.
// Shared by every instance, as the screen's statics were.
long favoritesEditCalls = 0;
// Set by a delete or a move so that the edit pass its reload causes is not logged as a fresh
// display of edit mode; cleared when that pass completes.
bool favoritesJustDeleted = false;
bool favoritesJustReordered = false;

// Used both as the table's rowHeight and by the height callback, so the two agree.
constexpr CGFloat kFavoritesRowHeight = 55;

}  // namespace

FavoritesListViewController::FavoritesListViewController() = default;

FavoritesListViewController::~FavoritesListViewController() {
  // The sheet holds this controller as a raw delegate; clearing it keeps a sheet still on screen
  // from calling back after destruction.
  if (deleteSheet_) deleteSheet_->delegate = nullptr;
}

void FavoritesListViewController::resetEditCountersForTesting() {
  favoritesEditCalls = 0;
  favoritesJustDeleted = false;
  favoritesJustReordered = false;
}

// Returns a reference into the download manager's list, so every row callback sees a reread at
// once, and the move handler edits that same list in place.
std::vector<std::shared_ptr<File>>& FavoritesListViewController::favorites() const {
  return DownloadManager::shared()->favoritesList();
}

void FavoritesListViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  tableView()->rowHeight = kFavoritesRowHeight;
  imgListData.clear();
  setTitle("收藏夹");
  auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 28, 29));
  button->setImage(UIImage::imageNamed("thumbs.png"), UIControlStateNormal);
  // Both tap handlers capture a weak pointer, so the bar item does not keep the controller alive,
  // and they do nothing once the controller is gone.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  button->addTarget(
      this,
      [weak](UIControl&) {
        if (auto self = std::static_pointer_cast<FavoritesListViewController>(weak.lock())) {
          self->showThumbs();
        }
      },
      UIControlEventTouchUpInside);
  thumbButtonItem_ = UIBarButtonItem::itemWithCustomView(button);
  // The custom view's taps go through the button; the item's own action does the same.
  thumbButtonItem_->action = [weak](UIBarButtonItem&) {
    if (auto self = std::static_pointer_cast<FavoritesListViewController>(weak.lock())) {
      self->showThumbs();
    }
  };
  navigationItem()->leftBarButtonItem = thumbButtonItem_;
  navigationItem()->rightBarButtonItem = editButtonItem();
  waitDeleteFile_.reset();
  imageView = std::make_shared<UIImageView>(UIImage::imageNamed("fav_empty.png"));
  // The picture spans the list however wide it is laid out later (a tablet's popover).
  imageView->autoresizingMask = UIViewAutoresizingFlexibleWidth;
}

void FavoritesListViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  if (std::shared_ptr<UINavigationController> root =
          ShellServices::shared().navigationController.lock()) {
    root->setNavigationBarHidden(true, false);
    root->navigationBar()->barStyle = 0;
  }
  // The list is reread first and the picture subset rebuilt next, so the reload and the thumb
  // button both see the same new list.
  DownloadManager::shared()->readFavoritesList();
  rebuildImageList();
  tableView()->reloadData();
  updateEditState();
}

void FavoritesListViewController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  timePassedMs_ = Clock::shared().now();
}

void FavoritesListViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  // Only a visit started in viewDidAppear is logged, as the formatted difference of two clock
  // readings. Resetting to 0 keeps a second disappear from logging it again.
  if (timePassedMs_ > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Clock::shared().now() - timePassedMs_);
    CLog::logUsageEvent("favorites_view_duration", seconds);
    timePassedMs_ = 0;
  }
}

void FavoritesListViewController::rebuildImageList() {
  imgListData.clear();
  for (const std::shared_ptr<File>& file : favorites()) {
    // Only files whose reader is exactly "image" join, in favourites-list order.
    if (file->reader() == "image") imgListData.push_back(file);
  }
}

void FavoritesListViewController::updateEditState() {
  // The grid button is enabled only while there is at least one picture.
  if (thumbButtonItem_) thumbButtonItem_->enabled = !imgListData.empty();
}

void FavoritesListViewController::showThumbs() {
  std::shared_ptr<UIViewController> grid =
      ShellServices::shared().thumbsViewController(imgListData);
  if (UINavigationController* nav = navigationController()) nav->pushViewController(grid, true);
}

long FavoritesListViewController::tableViewNumberOfRowsInSection(UITableView&, long) {
  return static_cast<long>(favorites().size());
}

std::optional<CGFloat> FavoritesListViewController::tableViewHeightForRowAtIndexPath(UITableView&,
                                                                                     NSIndexPath) {
  return kFavoritesRowHeight;
}

std::optional<CGFloat> FavoritesListViewController::tableViewHeightForHeaderInSection(UITableView&,
                                                                                      long) {
  // The header takes the picture's height only for an empty list; with rows it has height 0.
  if (!favorites().empty() || !imageView) return 0;
  return imageView->frame().size.height;
}

std::shared_ptr<UIView> FavoritesListViewController::tableViewViewForHeaderInSection(
    UITableView& table, long) {
  const bool empty = favorites().empty();
  // This is asked on each reload, so it is where the edit and thumb buttons follow the list's
  // emptiness. An emptied list also leaves edit mode and hides the separators behind the picture.
  editButtonItem()->enabled = !empty;
  updateEditState();
  if (!empty) {
    table.separatorStyle = 1;
    return nullptr;
  }
  if (editing()) setEditing(false, true);
  table.separatorStyle = 0;
  return imageView;
}

std::shared_ptr<UITableViewCell> FavoritesListViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  std::vector<std::shared_ptr<File>>& list = favorites();
  // A row outside the current list gets a blank cell instead of an out-of-range read.
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(list.size())) return cell;
  const std::shared_ptr<File>& file = list[indexPath.row];
  // Clears the light grey that a pending delete put on a cell, since cells are reused and reloaded
  // after the sheet closes.
  cell->setBackgroundColor(std::nullopt);
  cell->textLabel()->text = file->fileName.value_or("");
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  NSDateFormatter formatter;
  formatter.setDateFormat("y-MM-dd HH:mm:ss");
  // With no ltime the detail reads ", <size>".
  const std::string time = file->ltime ? formatter.stringFromDate(*file->ltime) : std::string();
  cell->detailTextLabel()->text = time + ", " + file->fileSize.value_or("");
  cell->imageView()->image = file->icon();
  return cell;
}

void FavoritesListViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                   NSIndexPath indexPath) {
  table.deselectRowAtIndexPath(indexPath, true);
  std::vector<std::shared_ptr<File>>& list = favorites();
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(list.size())) return;
  openFile(list[indexPath.row], imgListData);
}

bool FavoritesListViewController::tableViewCanEditRowAtIndexPath(UITableView& table, NSIndexPath) {
  const long count = static_cast<long>(favorites().size());
  // The counter advances on every call, editing or not; a pass ends when it reaches a multiple of
  // the row count while editing. With 3 rows, calls 1 and 2 only count, and call 3 ends the pass:
  // the event is logged unless a delete or move caused it, and the counter and both flags go back
  // to 0.
  ++favoritesEditCalls;
  if (table.isEditing() && count > 0 && favoritesEditCalls % count == 0) {
    if (!favoritesJustDeleted && !favoritesJustReordered) {
      CLog::logUsageEvent("favorites_edit_view_display", "-");
    }
    favoritesJustDeleted = false;
    favoritesJustReordered = false;
    favoritesEditCalls = 0;
  }
  return count > 0;
}

bool FavoritesListViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    UITableView& table, UITableViewCellEditingStyle style, NSIndexPath indexPath) {
  // Only the delete style acts; any other style is accepted without change.
  if (style != UITableViewCellEditingStyleDelete) return true;
  std::vector<std::shared_ptr<File>>& list = favorites();
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(list.size())) return true;
  CLog::logUsageEvent("favorites_edit_delete", "-");
  if (std::shared_ptr<UITableViewCell> cell = table.cellForRowAtIndexPath(indexPath)) {
    // The grey marks the row awaiting confirmation until the reload after the sheet closes.
    cell->setBackgroundColor(UIColor::lightGrayColor());
  }
  // The File itself is held, not its row, so a reread before the answer cannot shift the delete
  // onto another favourite.
  waitDeleteFile_ = list[indexPath.row];
  // An earlier sheet is detached first so its late answer cannot reach this controller;
  // actionSheetClickedButtonAtIndex also checks which sheet answered.
  if (deleteSheet_) deleteSheet_->delegate = nullptr;
  deleteSheet_ = std::make_shared<UIActionSheet>(
      "确定要删除\"" + waitDeleteFile_->fileName.value_or("") + "\"吗?", this, "取消", "删除");
  MainViewController* shell = AppDelegate::sharedAppDelegate().mainViewController.get();
  // The sheet is shown from the main shell's tab bar when there is one, otherwise inside this
  // view.
  if (shell) {
    deleteSheet_->showFromTabBar(shell->tabBar());
  } else {
    deleteSheet_->showInView(view());
  }
  return true;
}

void FavoritesListViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet,
                                                                  long index) {
  // Answers from any sheet other than the current delete sheet are ignored.
  if (&sheet != deleteSheet_.get()) return;
  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  if (index == sheet.destructiveButtonIndex() && waitDeleteFile_) {
    const std::uint64_t fid = waitDeleteFile_->fileId;
    // A FavoriteDB is opened just for this statement and closed when the temporary is destroyed.
    // The picture subset and the list change only when the delete succeeded.
    if (FavoriteDB().deleteFile(fid)) {
      std::erase_if(imgListData, [fid](const auto& file) { return file->fileId == fid; });
      manager->readFavoritesList();
    }
  }
  // Cancel and a failed delete reach here too: the pending file is dropped, and the reload
  // restores the row's colour.
  waitDeleteFile_.reset();
  // When rows remain, the reload starts an edit pass that must not be logged as a display; with no
  // rows left, no pass completes.
  if (!manager->favoritesList().empty()) favoritesJustDeleted = true;
  tableView()->reloadData();
}

bool FavoritesListViewController::tableViewCanMoveRowAtIndexPath(UITableView&, NSIndexPath) {
  return true;
}

void FavoritesListViewController::tableViewMoveRowAtIndexPathToIndexPath(UITableView& table,
                                                                         NSIndexPath from,
                                                                         NSIndexPath to) {
  CLog::logUsageEvent("favorites_edit_sort", "-");
  std::shared_ptr<DownloadManager> manager = DownloadManager::shared();
  std::vector<std::shared_ptr<File>>& list = manager->favoritesList();
  const long count = static_cast<long>(list.size());
  // Out-of-range rows leave both the list and the database untouched, although the usage event is
  // already logged.
  if (from.row < 0 || from.row >= count || to.row < 0 || to.row >= count) return;
  std::shared_ptr<File> moved = list[from.row];
  list.erase(list.begin() + from.row);
  // Example: moving row 0 to row 2 in A, B, C gives B, C, A, and the sorts become B=0, C=1, A=2.
  list.insert(list.begin() + to.row, moved);
  FavoriteDB().switchSortWithFiles(list);
  rebuildImageList();
  // The reread loads the order just written to the database.
  manager->readFavoritesList();
  // Set before the reload: the pass over the rows that the reload starts is the move's.
  favoritesJustReordered = true;
  table.reloadData();
}

std::optional<NSIndexPath> FavoritesListViewController::indexPathForFileId(
    std::uint64_t fid) const {
  const std::vector<std::shared_ptr<File>>& list = favorites();
  for (std::size_t row = 0; row < list.size(); ++row) {
    // Rows live in the single section 0, at the file's index in the current list.
    if (list[row]->fileId == fid) return NSIndexPath{0, static_cast<long>(row)};
  }
  return std::nullopt;
}

std::shared_ptr<UITableViewCell> FavoritesListViewController::cellForFileId(std::uint64_t fid) {
  // Avoids loading the view just to look for a cell; a row that is not visible also gives nullptr.
  if (!isViewLoaded()) return nullptr;
  std::optional<NSIndexPath> path = indexPathForFileId(fid);
  if (!path) return nullptr;
  return tableView()->cellForRowAtIndexPath(*path);
}

void FavoritesListViewController::updateProgress(float progress,
                                                 const std::shared_ptr<File>& file) {
  if (!file) return;
  const std::uint64_t fid = file->fileId;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Only the file id and the progress are captured, and the row is looked up when the block runs,
  // so a list reread in between finds the right row or none.
  auto apply = [weak, fid, progress] {
    auto self = std::static_pointer_cast<FavoritesListViewController>(weak.lock());
    if (!self) return;
    std::shared_ptr<UITableViewCell> cell = self->cellForFileId(fid);
    if (!cell) return;
    std::string size;
    for (const std::shared_ptr<File>& favourite : self->favorites()) {
      // The size shown comes from the list's entry, not from the File passed in.
      if (favourite->fileId == fid) size = favourite->fileSize.value_or("");
    }
    char percent[32];
    // Example: 0.456 gives "45.6%", and 1 gives "100%".
    std::snprintf(percent, sizeof percent, progress < 1 ? "%.1f%%" : "%.0f%%",
                  static_cast<double>(progress) * 100);
    cell->detailTextLabel()->text = size + ", 下载中, " + percent;
  };
  // On the main thread the text is set at once; from any other thread the block is posted to the
  // main thread.
  if (NSThread::isMainThread()) {
    apply();
  } else {
    performOnMainThread(apply, false);
  }
}

}  // namespace lumra
