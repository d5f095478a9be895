// The reader's toolbar actions: the favourite star, the share menu with its save, recommendation,
// upload and link shares, and open in.

#include <filesystem>

#include "browser/BrowserSupport.h"
#include "browser/DownloadManager.h"
#include "browser/FavoriteDB.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ProgressPanel.h"
#include "browser/ReaderViewController.h"
#include "browser/ViewerActions.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

UIView* ReaderViewController::panelView(bool inWindow) {
  // On a tablet the detail pane is used whenever it exists, whatever inWindow says; on a phone
  // inWindow picks the app window, otherwise the navigation stack's view. With none of these the
  // reader's own view is the fallback.
  if (BrowserSupport::onTablet()) {
    if (UIView* pane = BrowserSupport::detailPaneView()) return pane;
  } else if (inWindow) {
    if (std::shared_ptr<UIWindow> window = AppDelegate::sharedAppDelegate().window) {
      return window.get();
    }
  } else if (UINavigationController* nav = navigationController()) {
    return nav->view().get();
  }
  return view().get();
}

void ReaderViewController::alertWithHUDAfterDelay(const std::string& text, TimeInterval delay) {
  ProgressPanel::text(hud, *panelView(false), this, text, delay);
}

void ReaderViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

// ---- Favourite ----

void ReaderViewController::favFile() {
  if (!file) return;
  FavoriteDB store;
  if (!store.isOpen()) return;
  std::string image, text;
  // A row under the file's id means it is a favourite, so the star removes it; otherwise the
  // insert counts only when it returns that same id.
  if (store.fileByFid(file->fileId)) {
    if (store.deleteFile(file->fileId)) {
      image = "star_unfav.png";
      text = "取消收藏成功";
    }
  } else if (store.insertFile(*file) == file->fileId) {
    image = "star_fav.png";
    text = "收藏成功";
  }
  // The text stays empty when the delete or insert fails, so the star image, the panel and the
  // download manager's list are left unchanged.
  if (!text.empty()) {
    favoritesItem_->image = UIImage::imageNamed(image);
    alertWithHUD(text);
    DownloadManager::shared()->readFavoritesList();
  }
  // On a tablet the shell reloads whether or not the change succeeded.
  if (BrowserSupport::onTablet()) {
    if (MainViewController* shell = AppDelegate::sharedAppDelegate().mainViewController.get()) {
      shell->reload();
    }
  }
}

// ---- Share menu ----

void ReaderViewController::shareAction() {
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  // The lock is set here and released when the sheet is dismissed, when a link share or private
  // message starts, or when a link share fails; while it holds, taps on the share button do
  // nothing.
  if ((popover && popover->isPopoverVisible()) || shareActionLock || !file) return;
  shareActionLock = true;
  std::string title;
  std::vector<std::string> choices;
  // The menu kind is stored so the button handler reads indices against the same choices: upload
  // alone for a local file, save or recommend for another user's shared file, four link shares for
  // an own file.
  if (showDirectly) {
    shareMenu_ = ShareMenu::kUpload;
    choices = {"上传到Lumra"};
  } else if (file->fileSource == FileSourceShared) {
    shareMenu_ = ShareMenu::kShared;
    choices = {"保存到我的Lumra", "发Murmo推荐"};
  } else {
    shareMenu_ = ShareMenu::kOwn;
    title = "请选择文件分享方式";
    choices = {"分享到Murmo", "私信分享", "电子邮件", "手机短信"};
  }
  // The album choice is appended after the case's choices, and only for image readers when
  // showDirectly is off.
  if (!showDirectly && file->reader() == "image") choices.push_back("保存到相册");
  ViewerActions::showShareSheet(shareSheet, *this, this, title, choices, shareItem_);
}

void ReaderViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) {
  // Other sheets and the cancel button are ignored; indices follow the order of the choices built
  // in shareAction.
  if (&sheet != shareSheet.get() || index == sheet.cancelButtonIndex()) return;
  switch (shareMenu_) {
    case ShareMenu::kUpload:
      if (index == 0) selectDestinationFolder();
      break;
    case ShareMenu::kShared:
      if (index == 0) selectDestinationFolder();
      if (index == 1) sendMurmo();
      break;
    case ShareMenu::kOwn:
      if (index == 0) shareWithMurmo();
      if (index == 1) shareWithMurmoMsg();
      if (index == 2) shareWithMail();
      if (index == 3) shareWithSMS();
      break;
  }
}

void ReaderViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long) {
  // Any dismissal of the share sheet, cancel included, frees the lock.
  if (&sheet == shareSheet.get()) shareActionLock = false;
}

// ---- Save to the own disk and upload ----

void ReaderViewController::selectDestinationFolder() {
  chooser_ = ViewerActions::selectDestinationFolder(*this, this, shareItem_);
}

void ReaderViewController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController&, const FolderSelectionInfo& info) {
  // A local file is queued for upload instead of saved; the caches cleared are the chosen folder's
  // and, when the selection carries a file, its parent's, e.g. dirID 42 with a parent of 7 gives
  // {"42", "7"}.
  if (showDirectly) {
    std::vector<std::string> dirs{std::to_string(info.dirID)};
    if (info.file) dirs.push_back(std::to_string(info.file->dirParentId));
    const ShellServices& services = ShellServices::shared();
    // Without the upload list nothing is queued, so nothing is announced.
    if (!services.uploadFromWIFITransferWithFilePath || !file) return;
    services.uploadFromWIFITransferWithFilePath(file->fileCachePath().value_or(""), info.dirID,
                                                Static::taskOfClearDirsCache(dirs));
    alertWithHUDAfterDelay("已添加到上传队列", 1.0);
    return;
  }
  // The folder is kept in the fields because a save retried after login reads them again.
  dirId = info.dirID;
  parentDirId = info.file ? std::optional<std::uint64_t>(info.file->dirParentId) : std::nullopt;
  saveToLumra();
}

void ReaderViewController::saveToLumra() {
  if (file) ViewerActions::saveToLumra(engine, this, dirId, file->fileId);
}

// ---- Microblog and link shares ----

void ReaderViewController::sendMurmo() {
  if (file) ViewerActions::sendMurmo(murmoEngine, this, *file);
}

void ReaderViewController::makeLinkShare(int way) {
  // The lock is released at once, and any earlier link share is dropped before the new one is
  // made; when the services give none, nothing starts.
  shareActionLock = false;
  shares.reset();
  shares = ShellServices::shared().shares(way, this, this);
  if (shares) shares->getLinkForFile(file);
}

void ReaderViewController::shareWithMurmo() { makeLinkShare(LinkShare::kWayMurmo); }
void ReaderViewController::shareWithMail() { makeLinkShare(LinkShare::kWayMail); }
void ReaderViewController::shareWithSMS() { makeLinkShare(LinkShare::kWaySMS); }

void ReaderViewController::shareWithMurmoMsg() {
  shareActionLock = false;
  auto stack = std::make_shared<UINavigationController>(
      ShellServices::shared().shareMurmoMsgViewController(file));
  Static::customizeNavigationController(*stack);
  // A form sheet from the split view needs a tablet and a live split view; otherwise the reader
  // presents the stack itself.
  if (BrowserSupport::onTablet()) {
    if (auto split = ShellServices::shared().splitViewController.lock()) {
      stack->modalPresentationStyle = UIModalPresentationFormSheet;
      split->presentModalViewController(stack, true);
      return;
    }
  }
  presentModalViewController(stack, true);
}

void ReaderViewController::sharesStartCreateLink(LinkShare&) {
  ViewerActions::linkStarted(hud, *panelView(false), this);
}

void ReaderViewController::sharesCreateLinkSuccessWithLink(LinkShare&, const std::string&) {
  MBProgressHUDHide(hud);
}

void ReaderViewController::sharesCreateLinkFailWithMessage(
    LinkShare&, const std::optional<std::string>& message) {
  shareActionLock = false;
  // A failure without a message leaves the panel as it is.
  if (message) {
    ProgressPanel::result(hud, *panelView(false), this, false, EngineErrorText::kFailed, *message);
  }
}

// ---- Open in ----

std::shared_ptr<UIDocumentInteractionController> ReaderViewController::docControllerForFile(
    const NSURL& url) {
  return UIDocumentInteractionController::interactionControllerWithURL(url);
}

void ReaderViewController::presentOptionsMenu() {
  if (!file) return;
  // The controller is built once and reused; when the cached file is missing, its ".small.jpg"
  // display copy is offered instead, e.g. "a.png" becomes "a.png.small.jpg", and the error_code
  // overload keeps exists from throwing.
  if (!docController) {
    std::string path = file->fileCachePath().value_or("");
    std::error_code error;
    if (!std::filesystem::exists(path, error)) path += ".small.jpg";
    std::optional<NSURL> url = NSURL::fileURLWithPath(path);
    if (!url) return;
    docController = docControllerForFile(*url);
    docController->name = file->fileName.value_or("");
  }
  // When no menu can be shown, unavailableReader drops the controller, so the next tap builds it
  // again.
  if (!docController->presentOptionsMenuFromBarButtonItem(actionItem_, true)) unavailableReader();
}

void ReaderViewController::unavailableReader() {
  Static::alertTitle("", "没有检测到可用的阅读器.");
  docController.reset();
}

// ---- Engine ----

void ReaderViewController::engineDidStartRequest(LumraEngine& from) {
  // Only the request's start panel goes into the window on a phone; its outcomes go into the pane
  // or the navigation view.
  ViewerActions::requestStarted(hud, *panelView(true), this, from.apiName);
}

void ReaderViewController::engineRequestDidSucceedWithResult(LumraEngine& from, const Value&) {
  ViewerActions::requestSucceeded(hud, *panelView(false), this, from.apiName, dirId, parentDirId);
}

void ReaderViewController::engineRequestDidFailWithError(LumraEngine& from, const Error& error) {
  ViewerActions::requestFailed(hud, *panelView(false), this, from.apiName, error);
}

bool ReaderViewController::engineAuthorizeExpired(LumraEngine& from) {
  // An expired authorisation starts a new login on the same engine.
  from.logIn();
  return true;
}

void ReaderViewController::engineDidStartLogIn(LumraEngine&) {
  ViewerActions::logInStarted(hud, *panelView(false), this);
}

void ReaderViewController::engineDidLogIn(LumraEngine& from) {
  // After login, saveToLumra is handed over as the action to run again, reusing the stored dirId.
  ViewerActions::loggedIn(hud, from, engine.get(), [this] { saveToLumra(); });
}

void ReaderViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

}  // namespace lumra
