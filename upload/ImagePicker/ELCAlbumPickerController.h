#pragma once

#include <memory>
#include <vector>

#include "browser/FolderSelectionDelegate.h"
#include "platform/AssetsLibrary/ALAssetsFilter.h"
#include "platform/AssetsLibrary/ALAssetsGroup.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class ELCImagePickerController;

// The picker's root: the albums of the photo library that hold something under the filter, in
// the order the library delivers them, each as "name (count)" with its last asset's thumbnail;
// the upload-folder bar below (not in Wi-Fi mode). Main thread only.
class ELCAlbumPickerController : public UIViewController,
                                 public UITableViewDataSource,
                                 public UITableViewDelegate,
                                 public FolderSelectionDelegate {
 public:
  // The height of the view its interface file gives it, which the bar is placed against.
  static constexpr CGFloat kInterfaceHeight = 460;

  ELCAlbumPickerController();
  ~ELCAlbumPickerController() override;
  const char* className() const override { return "ELCAlbumPickerController"; }

  // Not owned.
  ELCImagePickerController* parent = nullptr;
  std::vector<std::shared_ptr<ALAssetsGroup>> assetGroups;
  std::shared_ptr<const ALAssetsFilter> filter = ALAssetsFilter::allAssets();
  std::shared_ptr<UITableView> tableView;
  bool wifiTrans = false;
  std::unique_ptr<ALAssetsLibrary> library;
  std::shared_ptr<UIButton> _folderChooseBtn;

  void reloadTableView();
  // Hands the grid's picks on to the container.
  void selectedAssets(const std::vector<std::shared_ptr<ALAsset>>& assets);
  void addFolderBar();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return 57;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;

  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  bool isUploadPicker() const override { return true; }
};

}  // namespace lumra
