#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "browser/CreateFolderDelegate.h"
#include "browser/FolderSelectionDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/PullRefreshTableViewController.h"

namespace lumra {

class File;

// The folder chooser: browses the user's folders (no files), one level per screen, can create a
// folder on the spot, and hands the folder chosen with "选择" to its delegate. Openers show it as
// the root of a navigation stack: presented on a phone, in a popover on a tablet. Sub-levels are
// pushed by the chooser and share its delegate. Main thread only.
class FolderSelectionViewController : public PullRefreshTableViewController,
                                      public LumraEngineDelegate,
                                      public CreateFolderDelegate,
                                      public MBProgressHUDDelegate {
 public:
  static constexpr const char* kRootTitle = "我的Lumra";

  FolderSelectionViewController();
  ~FolderSelectionViewController() override;
  const char* className() const override { return "FolderSelectionViewController"; }

  std::atomic<std::uint64_t> dirID{0};
  // The folder this level shows, as its parent level listed it; nullptr at the root.
  std::shared_ptr<File> file;
  std::vector<std::shared_ptr<File>> listContent;
  // Not owned; reads as null once the opener has gone.
  WeakDelegate<FolderSelectionDelegate> delegate;
  std::shared_ptr<MBProgressHUD> hud;

  void getFileListUseCache(bool useCache);
  // "选择": hands the choice over, then closes.
  void selected();
  // "取消".
  void dismiss();
  // "新建文件夹".
  void createNewFolder();

  void refresh() override { getFileListUseCache(false); }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView&, long) override {
    return static_cast<long>(listContent.size());
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return 55;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;

  void createFolderSuccess() override { getFileListUseCache(false); }
  void closeCreateFolderViewController() override;

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

 private:
  bool uploadPicker() const { return delegate && delegate->isUploadPicker(); }

  std::unique_ptr<LumraEngine> _getListEngine;
  bool _isSelected = false;
};

}  // namespace lumra
