#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/FolderSelectionDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/PushFileScreen.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class File;
class UIButton;

// One public shared file that reached the user from a notification or from a link of the app's
// own scheme: its details are fetched anonymously, then the screen shows its icon, name, size and
// downloads, the friend who pushed it, "下载并打开" (the viewer of its kind) and "保存到Lumra"
// (the folder chooser, then a copy into that folder). Both actions need a signed-in user. Main
// thread only.
class PushFileViewController : public UIViewController,
                               public PushFileScreen,
                               public LumraEngineDelegate,
                               public MBProgressHUDDelegate,
                               public FolderSelectionDelegate,
                               public UIAlertViewDelegate {
 public:
  static constexpr TimeInterval kPanelDelay = 1.5;
  // The tablet's panel that holds the file or the error view.
  static constexpr long kPanelTag = 20122;
  static constexpr const char* kFriendLineFormat = "您的好友 %@ 向您推送了此文件，赶快看看吧";
  static constexpr const char* kLoginQuestion = "登录后才能对文件进行操作，是否马上登录？";

  // What went wrong with the file's details.
  enum PushError { kPushErrorNone = 0, kPushErrorMissing = 1, kPushErrorFailed = 2 };

  PushFileViewController();
  explicit PushFileViewController(std::string fileId);
  ~PushFileViewController() override;
  const char* className() const override { return "PushFileViewController"; }

  void setPushFileId(std::string fileId) { pushFileId_ = std::move(fileId); }
  void setAct(int act) { act_ = act; }
  void setSender(std::optional<std::string> sender) { sender_ = std::move(sender); }

  // PushFileScreen.
  std::string pushFileId() const override { return pushFileId_; }
  int act() const override { return act_; }
  std::optional<std::string> sender() const override { return sender_; }
  void setSource(const std::string& source) override { source_ = source; }
  const std::string& source() const { return source_; }

  // The file of the last answer; nullptr before it.
  std::shared_ptr<File> file;
  std::shared_ptr<MBProgressHUD> hud;
  // The chosen target folder and its parent (absent for the root).
  std::uint64_t dirId = 0;
  std::optional<std::uint64_t> parentDirId;
  int pushError() const { return pushError_; }

  // The bar buttons and the two big buttons.
  void close();
  void refresh();
  void download();
  void selectDestinationFolder();
  void saveToLumra();

  // Shows the file view, or the error view after a failed fetch.
  void refreshView();
  void drawTheView();
  std::shared_ptr<UIView> getShowView();
  std::shared_ptr<UIView> getErrorView();
  void presentAlertView();
  void presentLoginViewController();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;

  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

 private:
  void requestFileInfo();
  // Whether the application's engine is signed in; asks the sign-in question when not.
  bool requireLogIn();
  // Where the panels show: the navigation stack's view, else the screen's.
  UIView& panelView();
  // The tablet panel's frame for an orientation.
  static CGRect panelFrame(UIInterfaceOrientation orientation);
  // The save button's rectangle in the screen's view, where the tablet's chooser points.
  CGRect saveButtonRect() const;

  std::unique_ptr<LumraEngine> engine_;
  std::string pushFileId_;
  int act_ = 0;
  std::optional<std::string> sender_;
  std::string source_;
  int pushError_ = kPushErrorNone;
  std::shared_ptr<UIButton> saveBtn_;
  std::shared_ptr<UIView> panel_;
  // The phone's content: the file or the error view.
  std::shared_ptr<UIView> content_;
  std::weak_ptr<UIAlertView> loginAlert_;
};

}  // namespace lumra
