#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/DownloadModel.h"
#include "browser/FolderSelectionDelegate.h"
#include "browser/ProgressBarDelegate.h"
#include "browser/ReaderDownloadView.h"
#include "browser/ReaderFailView.h"
#include "core/DetailPaneViewer.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/ShareDelegate.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDocumentInteractionController.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWebView.h"

namespace lumra {

class File;
class FolderSelectionViewController;
class LumraEngine;

// The base of the file readers: it fetches the file body into the cache (DownloadModel), shows
// the waiting, downloading and failed states in its status views, and hands the display of the
// fetched file to the subclass through downloadSuccess. States: created -> waiting (willStart)
// -> downloading (willStartDownload) -> shown (success) or failed (error; the refresh button
// tries again). Only the model in downloadModel is listened to.
//
// Its toolbar acts on the file shown: the star adds or removes the favourite, the share button
// opens a menu by case (upload of a local file, saving another user's shared file into the own
// disk or recommending it on the microblog, the link shares of an own file), and the open-in
// button offers the cached copy (or its display copy) to the device's other applications. One
// share choice runs at a time (shareActionLock). Outcomes show in one progress panel. Main thread
// only.
class ReaderViewController : public UIViewController,
                             public DetailPaneViewer,
                             public UIWebViewDelegate,
                             public DownloadModelDelegate,
                             public UIActionSheetDelegate,
                             public FolderSelectionDelegate,
                             public ShareDelegate,
                             public LumraEngineDelegate,
                             public MBProgressHUDDelegate {
 public:
  ReaderViewController();
  ~ReaderViewController() override;
  const char* className() const override { return "ReaderViewController"; }

  // The file shown; set by the opener before the view loads.
  std::shared_ptr<File> file;
  // A complete local file that needs no server: no refresh button, favourite stays disabled.
  bool showDirectly = false;
  std::shared_ptr<DownloadModel> downloadModel;
  std::shared_ptr<ReaderDownloadView> readerDownloadView;
  std::shared_ptr<ReaderFailView> readerFailView;
  std::shared_ptr<UIWebView> webView;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation,
                                                 TimeInterval duration) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }

  // Starts a fetch (the refresh button's action).
  void download();
  // The shown state; subclasses display the file after calling it.
  virtual void downloadSuccess();
  // The failed state after a fetch error: 404 says the file is gone, anything else asks to try
  // again.
  void downloadFailCodeMsg(int code, const std::string& msg);
  // The failed state with these texts (also for a subclass's own display failures).
  void failTitleMessage(const std::string& title, const std::string& message);
  // Loads the cached file into the web view.
  void webViewLoad();
  // On a tablet empties the detail pane; nothing on a phone.
  void close();
  // The refresh button (absent when showDirectly).
  const std::shared_ptr<UIBarButtonItem>& refreshItem() const { return refreshItem_; }

  // DetailPaneViewer.
  std::shared_ptr<UIBarButtonItem> actionItem() override { return actionItem_; }
  std::shared_ptr<UIBarButtonItem> favoritesItem() override { return favoritesItem_; }
  std::shared_ptr<UIBarButtonItem> shareItem() override { return shareItem_; }
  std::optional<std::string> viewerFileName() const override;
  // Lays the status views out in their "update" layout; subclasses add their own views.
  bool updateFrame() override;
  std::optional<std::string> readerFileSHA1() const override;

  // ---- Actions on the file ----

  // The panel shown, the open-in controller, the link share running and the engines of the
  // save (API 23) and the microblog post (API 21).
  std::shared_ptr<MBProgressHUD> hud;
  std::shared_ptr<UIDocumentInteractionController> docController;
  std::unique_ptr<LinkShare> shares;
  std::unique_ptr<LumraEngine> engine;
  std::unique_ptr<LumraEngine> murmoEngine;
  // The folder a shared file is saved into and its parent (absent: none chosen).
  std::uint64_t dirId = 0;
  std::optional<std::uint64_t> parentDirId;
  bool shareActionLock = false;
  // The share menu shown, if any.
  std::shared_ptr<UIActionSheet> shareSheet;

  // The star: a favourite is removed ("取消收藏成功"), any other file added ("收藏成功"); the
  // download manager rereads its list. A failed change shows nothing.
  void favFile();
  // The share button: the menu of the file's case, unless the reader popover is up or a share
  // choice is running.
  void shareAction();
  // The folder chooser, in a popover from the share button (tablet) or presented (phone).
  void selectDestinationFolder();
  // API 23: the shared file into folder dirId.
  void saveToLumra();
  void shareWithMurmo();
  void shareWithMurmoMsg();
  void shareWithMail();
  void shareWithSMS();
  // API 21: the recommendation of a shared file as a microblog status.
  void sendMurmo();
  // The open-in button.
  void presentOptionsMenu();
  std::shared_ptr<UIDocumentInteractionController> docControllerForFile(const NSURL& url);
  void unavailableReader();
  // A text alone in the panel for `delay` seconds (0.5 s without one).
  void alertWithHUDAfterDelay(const std::string& text, TimeInterval delay);
  void alertWithHUD(const std::string& text) { alertWithHUDAfterDelay(text, 0.5); }

  // UIActionSheetDelegate: the share menu.
  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;
  void actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long index) override;
  // FolderSelectionDelegate.
  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  // ShareDelegate.
  void sharesStartCreateLink(LinkShare& share) override;
  void sharesCreateLinkSuccessWithLink(LinkShare& share, const std::string& link) override;
  void sharesCreateLinkFailWithMessage(LinkShare& share,
                                       const std::optional<std::string>& message) override;
  // LumraEngineDelegate: the save and the microblog post.
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;
  // MBProgressHUDDelegate.
  void hudWasHidden(MBProgressHUD& hidden) override;

  // DownloadModelDelegate.
  void willStart(DownloadModel& model) override;
  void willStartDownload(DownloadModel& model) override;
  void success(DownloadModel& model) override;
  void errCodeMsgModel(int code, const std::string& msg, DownloadModel& model) override;

 protected:
  bool isCurrent(const DownloadModel& model) const { return &model == downloadModel.get(); }
  // Hides or shows the status bar (sliding), the navigation bar and the toolbar (animated).
  void setBarsHidden(bool hidden);
  // Records the download status of the file's favourite row (none: nothing changes).
  void recordDownloadStatus(std::int32_t status) const;

 private:
  void dropModel();

  std::shared_ptr<UIBarButtonItem> actionItem_;
  std::shared_ptr<UIBarButtonItem> favoritesItem_;
  std::shared_ptr<UIBarButtonItem> shareItem_;
  std::shared_ptr<UIBarButtonItem> refreshItem_;
  std::shared_ptr<ProgressBarDelegate> progressDelegate_;

  // Which menu the share sheet is.
  enum class ShareMenu { kUpload, kShared, kOwn };
  // The view a panel goes into; the window for a request's spinner on a phone.
  UIView* panelView(bool inWindow);
  void makeLinkShare(int way);
  ShareMenu shareMenu_ = ShareMenu::kOwn;
  std::weak_ptr<FolderSelectionViewController> chooser_;
};

}  // namespace lumra
