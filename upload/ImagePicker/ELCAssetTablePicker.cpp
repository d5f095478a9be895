/*
 * Shows an album as a grid of four-per-row thumbnails. Each thumbnail view is made the first time
 * the table asks for its row, then kept in a slot indexed by the asset's position. A tap on a
 * thumbnail calls back changeRightBarItem, which counts the marks over all slots to update the
 * title and to swap Cancel for Done. Done gathers the marked assets in slot order and passes them
 * to the album picker parent. The appearance callbacks scroll to the end on the first showing and
 * time each visit for a usage event on disappearing.
 */
#include "upload/ImagePicker/ELCAssetTablePicker.h"

#include <cstdio>

#include "core/CLog.h"
#include "core/Static.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/Clock.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "upload/ImagePicker/ELCAsset.h"
#include "upload/ImagePicker/ELCAssetCell.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/ImagePicker/FolderSelectToolBar.h"

namespace lumra {

ELCAssetTablePicker::ELCAssetTablePicker() = default;

// Thumbnails and the table are shared with cells and the view tree and may outlive this screen, so
// their raw pointers back to it are cleared here. The kept folder chooser likewise stops answering
// it.
ELCAssetTablePicker::~ELCAssetTablePicker() {
  ELCImagePickerController::forgetChooserDelegate(this);
  for (const auto& thumbnail : elcAssets) {
    if (thumbnail) thumbnail->parent = nullptr;
  }
  if (tableView) {
    tableView->dataSource = nullptr;
    tableView->setDelegate(nullptr);
  }
}

void ELCAssetTablePicker::loadView() {
  // What the interface file holds: a view with the grid table wired to this screen.
  UIViewController::loadView();
  CGRect frame = view()->frame();
  view()->setFrame(
      CGRectMake(frame.origin.x, frame.origin.y, 320, ELCAlbumPickerController::kInterfaceHeight));
  tableView = std::make_shared<UITableView>(
      CGRectMake(0, 0, 320, ELCAlbumPickerController::kInterfaceHeight));
  // The table follows the view's height, so that it keeps ending at the folder bar when the
  // navigation stack fits the view below its bar.
  tableView->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  tableView->dataSource = this;
  tableView->setDelegate(this);
  view()->addSubview(tableView);
}

void ELCAssetTablePicker::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The table stops kHeight (98) above the view's bottom to leave room for the folder bar. A Wi-Fi
  // picker adds no bar, and viewWillAppear restores the full height for it.
  tableView->setFrame(
      CGRectMake(0, 0, 320, view()->bounds().size.height - FolderSelectToolBar::kHeight));
  if (!wifiTrans) addFolderBar();
  contentSizeForViewInPopover = CGSizeMake(320, 556);
  tableView->separatorColor = UIColor::clearColor();
  tableView->allowsSelection = false;
  // One empty slot per asset in the album, or none without a group; fetchPhotos fills the slots as
  // their rows are shown.
  elcAssets.assign(assetGroup ? static_cast<std::size_t>(assetGroup->numberOfAssets()) : 0,
                   nullptr);
  // The buttons hold this screen weakly so that the navigation item does not keep it alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemCancel, [weak](auto&) {
        if (auto self = std::static_pointer_cast<ELCAssetTablePicker>(weak.lock())) {
          self->cancel();
        }
      });
  setTitle("已选择0/100");
}

void ELCAssetTablePicker::addFolderBar() { _folderChooseBtn = FolderSelectToolBar::addTo(*this); }

// Rounds up: 9 assets give (9 + 3) / 4 = 3 rows, the last of them holding one thumbnail.
long ELCAssetTablePicker::rowCount() const { return static_cast<long>((elcAssets.size() + 3) / 4); }

void ELCAssetTablePicker::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (_firstOpen) {
    tableView->reloadData();
    const CGFloat visible = tableView->bounds().size.height;
    // Scrolls only when the rows overflow, e.g. 30 rows × 79 = 2370 points against a shorter
    // visible height. The offset is the content height minus the visible height, so the last row
    // ends at the bottom.
    if (static_cast<CGFloat>(rowCount()) * kRowHeight > visible) {
      tableView->setContentOffset(CGPointMake(0, tableView->contentSize.height - visible));
    }
    _firstOpen = false;
  }
  if (wifiTrans) tableView->setFrame(CGRectMake(0, 0, 320, view()->bounds().size.height));
}

void ELCAssetTablePicker::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  _timePassedMs = Clock::shared().now();
}

void ELCAssetTablePicker::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  tableView->setContentOffsetAnimated(tableView->contentOffset(), false);
}

void ELCAssetTablePicker::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Zero means no timing has started since the last log, so a disappearance without a matching
  // appearance logs nothing. The reset at the end prevents a second log.
  if (_timePassedMs <= 0) return;
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%f", Clock::shared().now() - _timePassedMs);
  if (!wifiTrans && assetGroup) {
    // A group URL containing "filter=2" is logged under the video event; any other URL is logged
    // under the photo event.
    const bool videos =
        assetGroup->valueForProperty(ALAssetsGroupPropertyURL).stringValue().find("filter=2") !=
        std::string::npos;
    CLog::logUsageEvent(
        videos ? "upload_video_select_view_duration" : "upload_photo_select_view_duration",
        elapsed);
  }
  _timePassedMs = 0;
}

bool ELCAssetTablePicker::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

long ELCAssetTablePicker::tableViewNumberOfRowsInSection(UITableView&, long) { return rowCount(); }

std::vector<std::size_t> ELCAssetTablePicker::rowIndexes(long row, std::size_t count) {
  std::vector<std::size_t> indexes;
  if (row < 0) return indexes;
  // Row 2 of 9 assets starts at index 8 and yields just {8}; a row past the end yields nothing.
  const std::size_t first = static_cast<std::size_t>(row) * 4;
  for (std::size_t index = first; index < first + 4 && index < count; ++index) {
    indexes.push_back(index);
  }
  return indexes;
}

std::vector<std::shared_ptr<ELCAsset>> ELCAssetTablePicker::assetsForIndexPath(
    NSIndexPath indexPath) {
  std::vector<std::size_t> indexes = rowIndexes(indexPath.row, elcAssets.size());
  if (indexes.empty()) return {};
  return fetchPhotos(indexes);
}

std::vector<std::shared_ptr<ELCAsset>> ELCAssetTablePicker::fetchPhotos(
    const std::vector<std::size_t>& indexes) {
  std::vector<std::shared_ptr<ELCAsset>> result;
  result.reserve(indexes.size());
  if (!assetGroup) return result;
  assetGroup->enumerateAssetsAtIndexes(
      indexes, NSEnumerationConcurrent,
      [this, &result](const std::shared_ptr<ALAsset>& asset, std::size_t index, bool*) {
        // Assets outside the slots are skipped. An existing slot is reused, so a thumbnail and its
        // mark persist across reloads.
        if (!asset || index >= elcAssets.size()) return;
        if (!elcAssets[index]) {
          auto made = std::make_shared<ELCAsset>(asset);
          made->parent = this;
          elcAssets[index] = made;
        }
        result.push_back(elcAssets[index]);
      });
  return result;
}

std::shared_ptr<UITableViewCell> ELCAssetTablePicker::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  // The row's thumbnails are fetched before dequeuing, so a reused cell only swaps in this row.
  std::vector<std::shared_ptr<ELCAsset>> row = assetsForIndexPath(indexPath);
  if (auto reused = std::dynamic_pointer_cast<ELCAssetCell>(
          table.dequeueReusableCellWithIdentifier("Cell"))) {
    reused->setAssets(std::move(row));
    return reused;
  }
  return std::make_shared<ELCAssetCell>(std::move(row), "Cell");
}

long ELCAssetTablePicker::totalSelectedAssets() const {
  long count = 0;
  // A true result adds 1; empty slots add 0.
  for (const auto& thumbnail : elcAssets) count += thumbnail && thumbnail->selected();
  return count;
}

void ELCAssetTablePicker::changeRightBarItem() {
  const long count = totalSelectedAssets();
  setTitle("已选择" + std::to_string(count) + "/100");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  if (count >= 1) {
    navigationItem()->rightBarButtonItem =
        UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemDone, [weak](auto&) {
          if (auto self = std::static_pointer_cast<ELCAssetTablePicker>(weak.lock())) {
            self->doneAction();
          }
        });
  } else {
    navigationItem()->rightBarButtonItem =
        UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemCancel, [weak](auto&) {
          if (auto self = std::static_pointer_cast<ELCAssetTablePicker>(weak.lock())) {
            self->cancel();
          }
        });
  }
}

void ELCAssetTablePicker::doneAction() {
  std::vector<std::shared_ptr<ALAsset>> picked;
  for (const auto& thumbnail : elcAssets) {
    // Slot order is album order, so the assets are handed over in the order the grid shows them.
    if (thumbnail && thumbnail->selected()) picked.push_back(thumbnail->asset);
  }
  // Over the limit nothing is handed over; only an alert appears, and the marks stay.
  if (picked.size() <= static_cast<std::size_t>(kMaximumSelection)) {
    // The hand-off closes the picker, which may release this grid.
    std::shared_ptr<UIViewController> keep = shared_from_this();
    if (parent) parent->selectedAssets(picked);
    return;
  }
  Static::alertTitle("", "最多只能选择100张图片");
}

void ELCAssetTablePicker::cancel() {
  // Popping returns to the album list below this grid.
  if (UINavigationController* stack = navigationController())
    stack->popViewControllerAnimated(true);
}

void ELCAssetTablePicker::preparePhotos() {
  if (assetGroup) {
    assetGroup->enumerateAssetsUsingBlock(
        [this](const std::shared_ptr<ALAsset>& asset, std::size_t, bool*) {
          // Each new thumbnail gets this grid as its parent, so its taps trigger the recount.
          auto made = std::make_shared<ELCAsset>(asset);
          made->parent = this;
          elcAssets.push_back(made);
        });
  }
  tableView->reloadData();
  setTitle("已选择0/100");
}

void ELCAssetTablePicker::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController& chooser, const FolderSelectionInfo& info) {
  // The chosen folder is stored, and its name is written onto this grid's folder bar button.
  ELCImagePickerController::takeFolderChoice(chooser, info, _folderChooseBtn.get());
}

}  // namespace lumra
