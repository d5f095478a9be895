/*
 * Drives the album list of the image picker. viewDidLoad starts an asset-library enumeration whose
 * callback adds the non-empty groups under the filter to assetGroups and reloads the table after
 * each group. The table shows those groups and opens them. Choosing a row pushes an
 * ELCAssetTablePicker for that group with this screen as its parent, and its picks come back
 * through selectedAssets to the container. Folder choices go to ELCImagePickerController together
 * with the folder bar's button.
 */
#include "upload/ImagePicker/ELCAlbumPickerController.h"

#include <cstdlib>

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "upload/ImagePicker/ELCAssetTablePicker.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/ImagePicker/FolderSelectToolBar.h"

namespace lumra {

ELCAlbumPickerController::ELCAlbumPickerController() = default;

// Unhooks this screen as a chooser delegate and clears the table's data source and delegate, so
// neither one calls back into a destroyed screen.
ELCAlbumPickerController::~ELCAlbumPickerController() {
  ELCImagePickerController::forgetChooserDelegate(this);
  if (tableView) {
    tableView->dataSource = nullptr;
    tableView->setDelegate(nullptr);
  }
}

void ELCAlbumPickerController::loadView() {
  // What the interface file holds: a view with the album table wired to this screen.
  UIViewController::loadView();
  CGRect frame = view()->frame();
  // Keeps the origin but forces the 320 by kInterfaceHeight size that the folder bar is placed
  // against.
  view()->setFrame(CGRectMake(frame.origin.x, frame.origin.y, 320, kInterfaceHeight));
  tableView = std::make_shared<UITableView>(CGRectMake(0, 0, 320, kInterfaceHeight));
  // The table follows the view's height, so that it keeps ending at the folder bar when the
  // navigation stack fits the view below its bar.
  tableView->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  tableView->dataSource = this;
  tableView->setDelegate(this);
  view()->addSubview(tableView);
}

void ELCAlbumPickerController::viewDidLoad() {
  UIViewController::viewDidLoad();
  const CGFloat height = view()->bounds().size.height;
  // Ends the table where the folder bar begins: a 460-point view makes the table 460 minus
  // FolderSelectToolBar::kHeight tall. In Wi-Fi mode, viewWillAppear gives the table back the full
  // height.
  tableView->setFrame(CGRectMake(0, 0, 320, height - FolderSelectToolBar::kHeight));
  // This title stays until the first group arrives and reloadTableView renames the screen, or
  // until the failure handler replaces it.
  setTitle("Loading...");
  if (!wifiTrans) addFolderBar();
  contentSizeForViewInPopover = CGSizeMake(320, 556);
  // The cancel button keeps the container pointer from this moment; a null parent makes the button
  // do nothing.
  ELCImagePickerController* container = parent;
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemCancel, [container](UIBarButtonItem&) {
        if (container) container->cancelImagePicker();
      });
  // Starts from an empty list and a fresh library, so a second load keeps no groups from an
  // earlier enumeration.
  assetGroups.clear();
  library = std::make_unique<ALAssetsLibrary>();
  // The callbacks hold the screen weakly, so a report that arrives after the screen is gone finds
  // nothing and returns.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  library->enumerateGroupsWithTypes(
      ALAssetsGroupAll,
      [weak](const std::shared_ptr<ALAssetsGroup>& group, bool*) {
        auto self = std::static_pointer_cast<ELCAlbumPickerController>(weak.lock());
        if (!self || !group) return;
        group->setAssetsFilter(self->filter);
        // Empty groups are left out, yet the table still reloads, so the list grows one album at a
        // time.
        if (group->numberOfAssets() > 0) self->assetGroups.push_back(group);
        self->reloadTableView();
      },
      [weak](const Error&) {
        auto self = std::static_pointer_cast<ELCAlbumPickerController>(weak.lock());
        if (!self) return;
        self->setTitle("加载相册失败");
        // Picks the wording by major system version: strtod reads "5.1" as 5.1, below 6, so the
        // alert points to location services; from 6 on it points to photo privacy.
        const bool before6 =
            std::strtod(UIDevice::currentDevice().systemVersion().c_str(), nullptr) < 6;
        auto alert = std::make_shared<UIAlertView>(
            before6 ? "定位服务不可用" : "照片服务不可用",
            before6 ? "为了保证上传能正常使用, 请在[设置]->[定位服务]->[Lumra], 打开定位服务"
                    : "为了保证上传能正常使用, 请在[设置]->[隐私]->[照片], 打开照片服务",
            nullptr, "确定");
        alert->show();
      });
}

void ELCAlbumPickerController::reloadTableView() {
  tableView->reloadData();
  setTitle("相册");
}

void ELCAlbumPickerController::addFolderBar() {
  _folderChooseBtn = FolderSelectToolBar::addTo(*this);
}

void ELCAlbumPickerController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (wifiTrans) {
    tableView->setFrame(CGRectMake(0, 0, 320, view()->bounds().size.height));
  } else if (_folderChooseBtn) {
    _folderChooseBtn->setTitle(FolderSelectToolBar::folderTitle(), UIControlStateNormal);
  }
}

void ELCAlbumPickerController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // Setting the offset the table already has, without animation, stops any scrolling still under
  // way before the screen leaves.
  tableView->setContentOffsetAnimated(tableView->contentOffset(), false);
}

bool ELCAlbumPickerController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Pads rotate freely; other devices stay in portrait.
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

long ELCAlbumPickerController::tableViewNumberOfRowsInSection(UITableView&, long) {
  return static_cast<long>(assetGroups.size());
}

std::shared_ptr<UITableViewCell> ELCAlbumPickerController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  // A row past the list gets the plain reused cell.
  if (indexPath.row >= static_cast<long>(assetGroups.size())) return cell;
  const std::shared_ptr<ALAssetsGroup>& group = assetGroups[indexPath.row];
  group->setAssetsFilter(filter);
  const long count = group->numberOfAssets();
  cell->textLabel()->text = group->valueForProperty(ALAssetsGroupPropertyName).stringValue() +
                            " (" + std::to_string(count) + ")";
  cell->imageView()->image = UIImage::imageWithCGImage(group->posterImage());
  // Replaces the poster with the thumbnail of the group's last asset, at index count - 1; a group
  // of 12 gives index 11.
  group->enumerateAssetsAtIndexes(
      {static_cast<std::size_t>(count - 1)}, 0,
      [&cell](const std::shared_ptr<ALAsset>& asset, std::size_t, bool*) {
        if (asset) cell->imageView()->image = UIImage::imageWithCGImage(asset->thumbnail());
      });
  cell->accessoryType = UITableViewCellAccessoryDisclosureIndicator;
  return cell;
}

void ELCAlbumPickerController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                NSIndexPath indexPath) {
  // Taps on rows past the list are ignored.
  if (indexPath.row >= static_cast<long>(assetGroups.size())) return;
  auto grid = std::make_shared<ELCAssetTablePicker>();
  grid->wifiTrans = wifiTrans;
  grid->parent = this;
  grid->assetGroup = assetGroups[indexPath.row];
  // The grid gets the same filter, so it shows the assets counted in the row.
  grid->assetGroup->setAssetsFilter(filter);
  // Without a navigation controller no grid opens, but the row is still deselected.
  if (UINavigationController* stack = navigationController()) {
    stack->pushViewController(grid, true);
  }
  table.deselectRowAtIndexPath(indexPath, true);
}

void ELCAlbumPickerController::selectedAssets(const std::vector<std::shared_ptr<ALAsset>>& assets) {
  // With no parent the picks are dropped.
  if (parent) parent->selectedAssets(assets);
}

void ELCAlbumPickerController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController& chooser, const FolderSelectionInfo& info) {
  ELCImagePickerController::takeFolderChoice(chooser, info, _folderChooseBtn.get());
}

}  // namespace lumra
