#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

class DownloadManager;
class File;

// The favourites tab: the user's offline favourites in their own order (the download manager's
// list, no copy), opened in the viewer of their kind, reordered and deleted in edit mode, with a
// grid of the picture favourites behind the left button. Rows show the download queue's progress
// and outcome as they arrive. Rows are found by file id in the current list whenever an update
// comes, and a delete waiting for its confirmation holds the File, so a list reread in between
// never points either at another favourite. Main thread only, but for updateProgress.
class FavoritesListViewController : public UITableViewController, public UIActionSheetDelegate {
 public:
  FavoritesListViewController();
  ~FavoritesListViewController() override;
  const char* className() const override { return "FavoritesListViewController"; }

  // The picture favourites (reader "image"), in list order: the grid's and the viewer's data.
  std::vector<std::shared_ptr<File>> imgListData;
  std::shared_ptr<UIImageView> imageView;
  const std::shared_ptr<UIBarButtonItem>& thumbButtonItem() const { return thumbButtonItem_; }
  // The favourite waiting for the delete confirmation.
  const std::shared_ptr<File>& waitDeleteFile() const { return waitDeleteFile_; }

  // Pushes the picture grid of imgListData.
  void showThumbs();
  // The download progress (0 to 1) of `file`, from any thread; applied on the main thread to the
  // row of its file id when that row is visible: "<size>, 下载中, 45.6%" (one decimal below 1),
  // "..., 100%" from 1 on.
  void updateProgress(float progress, const std::shared_ptr<File>& file);
  // The visible cell of the row of file id `fid` in the current list, or nullptr.
  std::shared_ptr<UITableViewCell> cellForFileId(std::uint64_t fid);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView& table,
                                                          NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView& table,
                                                           long section) override;
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& table,
                                                          long section) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  bool tableViewCanEditRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  bool tableViewCommitEditingStyleForRowAtIndexPath(UITableView& table,
                                                    UITableViewCellEditingStyle style,
                                                    NSIndexPath indexPath) override;
  bool tableViewCanMoveRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  void tableViewMoveRowAtIndexPathToIndexPath(UITableView& table, NSIndexPath from,
                                              NSIndexPath to) override;
  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;

  // Test hook: the edit-pass counter and its two flags, shared by every instance, back to 0.
  static void resetEditCountersForTesting();

 private:
  std::vector<std::shared_ptr<File>>& favorites() const;
  void rebuildImageList();
  void updateEditState();
  // The row of file id `fid` in the current list.
  std::optional<NSIndexPath> indexPathForFileId(std::uint64_t fid) const;

  std::shared_ptr<UIBarButtonItem> thumbButtonItem_;
  std::shared_ptr<File> waitDeleteFile_;
  std::shared_ptr<UIActionSheet> deleteSheet_;
  double timePassedMs_ = 0;
};

}  // namespace lumra
