/*
 * Shows the Wi-Fi history list read from WIFITransferDB in one of two modes chosen by forSending.
 * In the plain list a tap opens the file, and manage mode lets rows be chosen for deleting. In the
 * picker the table starts in editing mode and the chosen files go to sendFiles. selectData holds
 * indexes into listData; reloadTable marks them again after each reload, and updateActionButton
 * keeps the send or delete button in step with them. Deleting asks first through a sheet whose
 * delegate is this controller, then reads the list again from the database.
 */
#include "wifi/WIFIHistoryViewController.h"

#include <algorithm>

#include "browser/BrowserSupport.h"
#include "browser/OpenFile.h"
#include "browser/ReaderViewController.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "foundation/Hash.h"
#include "photoviewer/PhotoViewController.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UIToolbar.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFITransferDB.h"

namespace lumra {
namespace {

constexpr CGFloat kHistoryRowHeight = 55;
// Bytes read per step when hashing a file before it opens in the text reader.
constexpr std::size_t kHistorySHA1ChunkSize = 262144;

// The cast assumes the weak pointer refers to this controller; it yields null once the controller
// is gone.
std::shared_ptr<WIFIHistoryViewController> historySelf(
    const std::weak_ptr<UIViewController>& weak) {
  return std::static_pointer_cast<WIFIHistoryViewController>(weak.lock());
}

}  // namespace

// The list is read once here; only deleteFiles reads it again.
WIFIHistoryViewController::WIFIHistoryViewController()
    : listData(WIFITransferDB().wifiHistoryList()) {}

// Detaching the sheet's delegate keeps a sheet still on screen from calling into a destroyed
// controller. In picker mode clearBusy runs only from cancel, so it is not called here and a send
// does not end the claim.
WIFIHistoryViewController::~WIFIHistoryViewController() {
  if (deleteSheet_) deleteSheet_->delegate = nullptr;
  if (!forSending && clearBusy) clearBusy();
}

void WIFIHistoryViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  selectData.clear();
  tableView()->rowHeight = kHistoryRowHeight;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Turns a member function into a button action that holds only a weak pointer, so the buttons
  // the controller owns do not keep it alive and a late tap does nothing.
  auto act = [weak](void (WIFIHistoryViewController::*method)()) {
    return [weak, method](UIBarButtonItem&) {
      if (auto self = historySelf(weak)) ((*self).*method)();
    };
  };
  selectAllBtn = UIBarButtonItem::itemWithTitle("全选", UIBarButtonItemStyleBordered,
                                                act(&WIFIHistoryViewController::selectAll));
  selectAllBtn->width = 55;
  std::shared_ptr<UIBarButtonItem> flexible =
      UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  if (forSending) {
    sendBtn = UIBarButtonItem::itemWithTitle("发送(0)", UIBarButtonItemStyleBordered,
                                             act(&WIFIHistoryViewController::send));
    sendBtn->enabled = false;
    setToolbarItems({selectAllBtn, flexible, sendBtn}, false);
  } else {
    delBtn = UIBarButtonItem::itemWithTitle("删除", UIBarButtonItemStyleBordered,
                                            act(&WIFIHistoryViewController::deleteActionSheet));
    delBtn->enabled = false;
    setToolbarItems({selectAllBtn, flexible, delBtn}, false);
  }
  UINavigationController* stack = navigationController();
  if (stack) stack->toolbar()->barStyle = 1;
  if (forSending) {
    setTitle("选择要发送的文件");
    if (stack) stack->setToolbarHidden(false, false);
    navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
        "取消", UIBarButtonItemStyleBordered, act(&WIFIHistoryViewController::cancel));
    // The picker starts in editing mode, so taps choose rows instead of opening them.
    tableView()->setEditing(true, false);
    selectAllBtn->enabled = !listData.empty();
  } else {
    setTitle("文件列表");
    if (stack) stack->setToolbarHidden(true, false);
    // The manage button appears only when there is something to manage; deleteFiles takes it away
    // when the list becomes empty.
    if (!listData.empty()) {
      navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
          "管理", UIBarButtonItemStyleBordered, act(&WIFIHistoryViewController::manage));
    }
  }
}

void WIFIHistoryViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  if (auto shell = AppDelegate::sharedAppDelegate().mainViewController) {
    shell->makeTabBarHidden(true);
  }
  // The tab bar and the root navigation bar are hidden again every time this screen appears, not
  // just the first time.
  if (auto root = ShellServices::shared().navigationController.lock()) {
    root->setNavigationBarHidden(true, false);
  }
}

bool WIFIHistoryViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Tablets rotate freely; phones allow portrait only.
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

// ---- Manage mode and choosing ----

void WIFIHistoryViewController::manage() {
  std::shared_ptr<UIBarButtonItem> button = navigationItem()->rightBarButtonItem;
  UINavigationController* stack = navigationController();
  // Entering manage mode hides the back button and shows the delete toolbar. Leaving it hides the
  // toolbar, and resetManage drops the selection and the select-all state.
  if (!isManaging_) {
    navigationItem()->hidesBackButton = true;
    tableView()->setEditing(true, true);
    if (button) button->title = "完成";
    if (stack) stack->setToolbarHidden(false, true);
  } else {
    navigationItem()->hidesBackButton = false;
    tableView()->setEditing(false, true);
    if (button) button->title = "管理";
    if (stack) stack->setToolbarHidden(true, true);
    resetManage();
  }
  isManaging_ = !isManaging_;
  // Both directions start with nothing chosen, so rows chosen earlier never carry over into a new
  // editing session.
  selectData.clear();
}

void WIFIHistoryViewController::resetManage() {
  selectData.clear();
  isSelectedAll_ = false;
  if (selectAllBtn) selectAllBtn->title = "全选";
  if (delBtn) delBtn->enabled = false;
}

void WIFIHistoryViewController::updateActionButton() {
  const bool any = !selectData.empty();
  if (forSending) {
    if (sendBtn) {
      sendBtn->title = "发送(" + std::to_string(selectData.size()) + ")";
      sendBtn->enabled = any;
    }
  } else if (delBtn) {
    delBtn->enabled = any;
  }
}

void WIFIHistoryViewController::selectAll() {
  selectData.clear();
  // The first call chooses every row in list order and the next chooses none. For example, with 3
  // rows selectData becomes {0,1,2}, the title becomes "全不选" and the send button reads "发送(3)".
  if (!isSelectedAll_) {
    for (long row = 0; row < static_cast<long>(listData.size()); ++row) selectData.push_back(row);
  }
  isSelectedAll_ = !isSelectedAll_;
  if (selectAllBtn) selectAllBtn->title = isSelectedAll_ ? "全不选" : "全选";
  updateActionButton();
  reloadTable();
}

void WIFIHistoryViewController::reloadTable() {
  std::shared_ptr<UITableView> table = tableView();
  table->reloadData();
  // Rows are marked as chosen again only while editing, because outside editing the table shows no
  // selection.
  if (!table->isEditing()) return;
  for (long row : selectData) {
    table->selectRowAtIndexPath(NSIndexPath{0, row}, false, UITableViewScrollPositionNone);
  }
}

// ---- Sending ----

void WIFIHistoryViewController::send() {
  std::vector<std::shared_ptr<WIFIFile>> files;
  for (long row : selectData) {
    // Indexes outside the list are skipped. Files go out in the order the rows were chosen.
    if (row >= 0 && row < static_cast<long>(listData.size())) files.push_back(listData[row]);
  }
  if (sendFiles) sendFiles(files);
  // The picker closes after handing over the files, and its popover entry is taken back on a
  // tablet.
  closePicker(true);
}

void WIFIHistoryViewController::cancel() {
  // Cancelling closes without taking the entry back and then releases the transfer claim.
  closePicker(false);
  if (clearBusy) clearBusy();
}

void WIFIHistoryViewController::closePicker(bool takeBack) {
  if (!BrowserSupport::onTablet()) {
    if (UINavigationController* stack = navigationController()) {
      stack->dismissModalViewControllerAnimated(true);
    }
    return;
  }
  BrowserSupport::restorePopoverContent({.takeEntry = takeBack});
}

// ---- Deleting ----

void WIFIHistoryViewController::deleteActionSheet() {
  // The previous sheet loses its delegate before it is replaced, so only the newest sheet can
  // trigger a delete.
  if (deleteSheet_) deleteSheet_->delegate = nullptr;
  deleteSheet_ = std::make_shared<UIActionSheet>("确认删除吗?", this, "取消", "删除");
  std::shared_ptr<MainViewController> shell = AppDelegate::sharedAppDelegate().mainViewController;
  // The sheet is shown from the main tab bar when there is one, otherwise in this view.
  if (shell && shell->tabBar()) {
    deleteSheet_->showFromTabBar(shell->tabBar());
  } else {
    deleteSheet_->showInView(view());
  }
}

void WIFIHistoryViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) {
  // Only the button at index 0 of the current sheet deletes; taps from other sheets and other
  // buttons are ignored.
  if (&sheet == deleteSheet_.get() && index == 0) deleteFiles();
}

void WIFIHistoryViewController::deleteFiles() {
  {
    // For each chosen row in range, the database row is deleted when a row id exists, and the
    // history file is removed even without one.
    WIFITransferDB db;
    for (long row : selectData) {
      if (row < 0 || row >= static_cast<long>(listData.size())) continue;
      WIFIFile& file = *listData[row];
      if (file.wifiFid) db.deleteFile(*file.wifiFid);
      file.removeHistoryFile();
    }
    // Reading the list again, instead of erasing entries, keeps the row indexes in line with the
    // table after deleting several rows.
    listData = db.wifiHistoryList();
  }
  selectData.clear();
  // manage() leaves editing, and its resetManage call clears the selection. With nothing left, the
  // manage button is removed too.
  if (listData.empty() && isManaging_) {
    manage();  // leaves editing
    navigationItem()->rightBarButtonItem = nullptr;
  }
  // When everything was chosen, selectAll toggles the state back to "全选" with an empty selection.
  if (isSelectedAll_) selectAll();
  if (!forSending && delBtn) delBtn->enabled = false;
  reloadTable();
}

// ---- Table ----

long WIFIHistoryViewController::tableViewNumberOfRowsInSection(UITableView&, long) {
  return static_cast<long>(listData.size());
}

std::optional<CGFloat> WIFIHistoryViewController::tableViewHeightForRowAtIndexPath(UITableView&,
                                                                                   NSIndexPath) {
  return kHistoryRowHeight;
}

std::optional<UITableViewCellEditingStyle>
WIFIHistoryViewController::tableViewEditingStyleForRowAtIndexPath(UITableView&, NSIndexPath) {
  return UITableViewCellEditingStyleCheckMark;
}

std::shared_ptr<UITableViewCell> WIFIHistoryViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  // For a row outside the list the reused cell is returned unchanged.
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(listData.size())) return cell;
  WIFIFile& file = *listData[indexPath.row];
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->text = file.fileName.value_or("");
  cell->accessoryType = UITableViewCellAccessoryNone;
  cell->imageView()->image = file.icon();
  // A missing time gives empty date text, so the subtitle reads ", <size>".
  const std::string time = file.ctime ? BrowserSupport::dateText(file.ctime) : std::string();
  cell->detailTextLabel()->text = time + ", " + file.fileSize.value_or("");
  return cell;
}

void WIFIHistoryViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                 NSIndexPath indexPath) {
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(listData.size())) return;
  // Outside editing a tap opens the file. While editing, a row is added only once, so the count on
  // the send button stays right.
  if (!table.isEditing()) {
    table.deselectRowAtIndexPath(indexPath, true);
    openRow(indexPath.row);
    return;
  }
  if (std::find(selectData.begin(), selectData.end(), indexPath.row) == selectData.end()) {
    selectData.push_back(indexPath.row);
  }
  updateActionButton();
}

void WIFIHistoryViewController::tableViewDidDeselectRowAtIndexPath(UITableView& table,
                                                                   NSIndexPath indexPath) {
  if (!table.isEditing()) return;
  // Every occurrence of the row is removed.
  std::erase(selectData, indexPath.row);
  updateActionButton();
}

void WIFIHistoryViewController::openRow(long row) {
  // The index is not checked here; tableViewDidSelectRowAtIndexPath checks the range before
  // calling.
  std::shared_ptr<WIFIFile> file = listData[row];
  const std::string kind = file->reader();
  if (kind == "txt" || kind == "code") {
    // The text reader keys what it remembers of a file by its content.
    if (std::optional<std::string> path = file->fileCachePath()) {
      file->fileSHA1 = Hash::fileSHA1HashCreateWithPath(*path, kHistorySHA1ChunkSize);
    }
  }
  std::vector<std::shared_ptr<File>> list(listData.begin(), listData.end());
  // openFile gets the whole list along with the file. Photo and reader viewers get showDirectly
  // set before they are shown.
  openFile(file, list, [](UIViewController& viewer) {
    if (auto* photos = dynamic_cast<PhotoViewController*>(&viewer)) photos->showDirectly = true;
    if (auto* reader = dynamic_cast<ReaderViewController*>(&viewer)) reader->showDirectly = true;
  });
}

}  // namespace lumra
