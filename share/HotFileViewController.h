#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/FolderSelectionDelegate.h"
#include "core/HotFile.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

class File;
class ShareListViewController;

// The page of one public shared file: its header (icon, name, size, downloads), "下载并打开"
// (file details, then the viewer of its kind), "保存到Lumra" (the folder chooser, then a copy
// into that folder), the account's "发Murmo推荐" switch that also posts a recommendation on
// either action, and a table of related shared files. Main thread only.
class HotFileViewController : public UITableViewController,
                              public FolderSelectionDelegate,
                              public LumraEngineDelegate,
                              public MBProgressHUDDelegate {
 public:
  static constexpr TimeInterval kPanelDelay = 1.5;

  HotFileViewController();
  ~HotFileViewController() override;
  const char* className() const override { return "HotFileViewController"; }

  void setFile(std::shared_ptr<File> file);
  const std::shared_ptr<File>& file() const { return file_; }
  // Not owned: the hot-share tab screen, handed on to related-file pages.
  void setShareListViewController(ShareListViewController* screen) {
    shareListViewController_ = screen;
  }
  void setPushFromShareListNav(bool value) { pushFromShareListNav_ = value; }
  bool pushFromShareListNav() const { return pushFromShareListNav_; }

  // The related files shown.
  const std::vector<std::shared_ptr<File>>& listData() const { return listData_; }
  // The engine that posts the microblog status about the file.
  const LumraEngine& murmoEngine() const { return *murmoEngine_; }
  std::shared_ptr<UISwitch> murmoSwitch;
  std::shared_ptr<UILabel> murmoHintLabel;
  std::shared_ptr<MBProgressHUD> hud;

  // The extension the usage events name: the last "."-part in lower case, "other" without one.
  static std::string extensionForEvent(const std::string& fileName);

  void getFileRecommendList();
  // "下载并打开".
  void getHotFileInfo();
  // "保存到Lumra".
  void selectDestinationFolder();
  void saveToLumra();
  void sendMurmo();
  // The switch's value-changed action.
  void checkboxBtnClick(UISwitch& sender);
  // Opens the file in the viewer of its kind.
  void download();
  // The tablet's "返回列表": the popover shows what it showed before this page.
  void dismiss();
  // Whether the account's auto-post switch is on (on when never set).
  static bool murmoSwitchOnForUser(const std::string& userID);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  long numberOfSectionsInTableView(UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(UITableView&, long) override {
    return static_cast<long>(listData_.size());
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return 55;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;

  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

 private:
  void requestHotFileInfo();
  // Where the panels show: the navigation stack's view, else the page's.
  UIView& panelView();

  std::unique_ptr<LumraEngine> engine_;
  // Posts without a delegate: its outcome is not shown.
  std::unique_ptr<LumraEngine> murmoEngine_;
  std::unique_ptr<LumraEngine> getListEngine_;
  double timePassedMs_ = 0;
  std::shared_ptr<File> file_;
  std::uint64_t dirId_ = 0;
  std::optional<std::uint64_t> parentDirId_;
  ShareListViewController* shareListViewController_ = nullptr;
  bool pushFromShareListNav_ = true;
  std::vector<std::shared_ptr<File>> listData_;
  // The save or open in flight was already sent again after a new sign-in.
  bool repeatedAfterLogIn_ = false;
};

}  // namespace lumra
