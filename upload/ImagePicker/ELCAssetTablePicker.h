#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "browser/FolderSelectionDelegate.h"
#include "platform/AssetsLibrary/ALAssetsGroup.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class ELCAlbumPickerController;
class ELCAsset;

// The assets of one album as rows of four 75 x 75 thumbnails, opened at the album's end. Taps
// mark assets; Done hands up to 100 marked assets over in album order. A thumbnail view is made
// when its row is first shown and kept for the life of the grid, so marks survive scrolling.
// Main thread only.
class ELCAssetTablePicker : public UIViewController,
                            public UITableViewDataSource,
                            public UITableViewDelegate,
                            public FolderSelectionDelegate {
 public:
  static constexpr CGFloat kRowHeight = 79;
  static constexpr long kMaximumSelection = 100;

  ELCAssetTablePicker();
  ~ELCAssetTablePicker() override;
  const char* className() const override { return "ELCAssetTablePicker"; }

  // Not owned.
  ELCAlbumPickerController* parent = nullptr;
  std::shared_ptr<ALAssetsGroup> assetGroup;
  // One slot per asset index; nullptr until the asset's row was shown.
  std::vector<std::shared_ptr<ELCAsset>> elcAssets;
  std::shared_ptr<UITableView> tableView;
  bool wifiTrans = false;
  std::shared_ptr<UIButton> _folderChooseBtn;

  // The asset indexes of row `row`: from 4 * row, up to four that exist.
  static std::vector<std::size_t> rowIndexes(long row, std::size_t count);
  std::vector<std::shared_ptr<ELCAsset>> assetsForIndexPath(NSIndexPath indexPath);
  std::vector<std::shared_ptr<ELCAsset>> fetchPhotos(const std::vector<std::size_t>& indexes);
  long totalSelectedAssets() const;
  // Title "已选择n/100" and Done (something marked) or Cancel.
  void changeRightBarItem();
  void doneAction();
  void cancel();
  void addFolderBar();
  // Appends a thumbnail view for every asset of the album at once.
  void preparePhotos();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return kRowHeight;
  }

  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  bool isUploadPicker() const override { return true; }

 private:
  long rowCount() const;

  bool _firstOpen = true;
  double _timePassedMs = 0;
};

}  // namespace lumra
