// The photo viewer's share button and open-in button: the menu by case, saving to the album,
// saving a public share into the own disk, the upload of a received file, the recommendation,
// the link shares and the direct message, and the panels that report them.

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ProgressPanel.h"
#include "browser/ViewerActions.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "photoviewer/PhotoViewController.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/UIKit/UIDocumentInteractionController.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageWriteToSavedPhotosAlbum.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"

namespace lumra {
namespace {

constexpr const char* kViewerSaveFailed = "保存失败";
constexpr const char* kViewerDisplayCopySuffix = ".small.jpg";
constexpr TimeInterval kViewerUploadDelay = 1.0;

// An empty path is refused before the disk is checked, and folders count as missing.
bool viewerIsFile(const std::string& path) {
  bool isFolder = true;
  return !path.empty() &&
         NSFileManager::defaultManager().fileExistsAtPathIsDirectory(path, &isFolder) && !isFolder;
}

}  // namespace

// Panels go on the navigation controller's view when the viewer is in a stack, otherwise on the
// viewer's own view.
UIView& PhotoViewController::hudView() {
  if (UINavigationController* navigation = navigationController()) return *navigation->view();
  return *view();
}

// ---- Menu ----

void PhotoViewController::shareAction() {
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  // shareActionLock is set below and cleared when the share sheet is dismissed or when saving to
  // the album, so a second tap while a sheet is up is ignored.
  if ((popover && popover->isPopoverVisible()) || shareActionLock) return;
  std::shared_ptr<File> current = fileAt(centerPhotoIndex);
  if (!current) return;
  shareActionLock = true;
  std::string title;
  std::vector<std::string> choices;
  // The menu is recorded in shareMenu_ so the click handler reads indexes against the same choice
  // list: a file shown directly gets upload, a shared file gets save-to-disk and a recommendation,
  // and an own file gets the link shares.
  if (showDirectly) {
    shareMenu_ = ShareMenu::kUpload;
    choices = {"上传到Lumra", "保存到相册"};
  } else if (current->fileSource == FileSourceShared) {
    shareMenu_ = ShareMenu::kShared;
    choices = {"保存到我的Lumra", "保存到相册", "发Murmo推荐"};
  } else {
    shareMenu_ = ShareMenu::kOwn;
    title = "请选择文件分享方式";
    choices = {"分享到Murmo", "私信分享", "电子邮件", "手机短信", "保存到相册"};
  }
  ViewerActions::showShareSheet(shareSheet, *this, this, title, choices, shareItem_);
}

void PhotoViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) {
  // Clicks from other sheets and the cancel button are ignored; indexes count from 0 in the order
  // shareAction listed the choices.
  if (&sheet != shareSheet.get() || index == sheet.cancelButtonIndex()) return;
  std::shared_ptr<File> current = fileAt(centerPhotoIndex);
  // current may be null; only the own-file link shares use it, and makeLinkShare returns on null.
  switch (shareMenu_) {
    case ShareMenu::kUpload:
      if (index == 0) selectDestinationFolder();
      if (index == 1) saveToPhotosAlbum();
      break;
    case ShareMenu::kShared:
      if (index == 0) selectDestinationFolder();
      if (index == 1) saveToPhotosAlbum();
      if (index == 2) sendMurmo();
      break;
    case ShareMenu::kOwn:
      if (index == 0) shareWithMurmo(current);
      if (index == 1) shareWithMurmoMsg();
      if (index == 2) shareWithMail(current);
      if (index == 3) shareWithSMS(current);
      if (index == 4) saveToPhotosAlbum();
      break;
  }
}

void PhotoViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long) {
  if (&sheet == shareSheet.get()) shareActionLock = false;
}

// ---- Photo album ----

void PhotoViewController::saveToPhotosAlbum() {
  shareActionLock = false;
  std::shared_ptr<File> current = fileAt(centerPhotoIndex);
  if (!current) return;
  const std::string copy = current->fileCachePath().value_or("");
  // With showDirectly the cache path itself is the picture, as in PhotoLocator::forFile, so no
  // display copy is tried.
  if (showDirectly) {
    savePictureAtPath(copy);
    return;
  }
  // An empty cache path gives an empty display path, which viewerIsFile rejects.
  const std::string display = copy.empty() ? "" : copy + kViewerDisplayCopySuffix;
  // The full copy is used while its length is at most kAlbumFullCopyLimit; above that, the
  // ".small.jpg" display copy is saved instead, or the save fails. Without a full copy only the
  // display copy is tried, and with neither the download is reported as unfinished.
  if (viewerIsFile(copy)) {
    if (current->fileLength <= kAlbumFullCopyLimit) {
      savePictureAtPath(copy);
    } else if (viewerIsFile(display)) {
      savePictureAtPath(display);
    } else {
      Static::alertTitle(kViewerSaveFailed, kViewerSaveFailed);
    }
  } else if (viewerIsFile(display)) {
    savePictureAtPath(display);
  } else {
    Static::alertTitle(kViewerSaveFailed, "下载还未完成");
  }
}

void PhotoViewController::savePictureAtPath(const std::string& path) {
  std::shared_ptr<UIImage> picture =
      UIImage::imageWithContents(UIImageContents::imageWithContentsOfFile(path));
  // Success is said only when the album took the picture: a file that is no picture, or an
  // album that refuses it, is a failure.
  if (!picture) {
    Static::alertTitle(kViewerSaveFailed, kViewerSaveFailed);
    return;
  }
  UIImageWriteToSavedPhotosAlbum(picture, [](const Error* error) {
    if (error) {
      Static::alertTitle(kViewerSaveFailed, kViewerSaveFailed);
    } else {
      Static::alertTitle("", "保存成功!");
    }
  });
}

// ---- Into the own disk, or the upload of a received file ----

void PhotoViewController::selectDestinationFolder() {
  chooser_ = ViewerActions::selectDestinationFolder(*this, this, shareItem_);
}

std::optional<std::string> PhotoViewController::handOffCopy() {
  if (!file || !file->fileName) return std::nullopt;
  // A peer's name may hold folders: only its last component names the copy, and a fresh
  // folder per hand-off keeps a second file of the same name from meeting the first one's bytes.
  const std::string name = LastPathComponent(*file->fileName);
  const std::string source = file->fileCachePath().value_or("");
  // A name rejected by isSafeFileName or a missing source ends the hand-off before anything is
  // created.
  if (!File::isSafeFileName(name) || !viewerIsFile(source)) return std::nullopt;
  NSFileManager& files = NSFileManager::defaultManager();
  const std::string folder =
      StringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
  if (!files.createDirectoryAtPath(folder, true)) return std::nullopt;
  const std::string target = StringByAppendingPathComponent(folder, name);
  if (!files.copyItemAtPath(source, target)) return std::nullopt;
  return target;
}

void PhotoViewController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController&, const FolderSelectionInfo& info) {
  // The chosen folder and its parent are stored for the engine callbacks, which pass both to
  // requestSucceeded, and the save goes through the engine.
  if (!showDirectly) {
    dirId = info.dirID;
    parentDirId = info.file ? std::optional<std::uint64_t>(info.file->dirParentId) : std::nullopt;
    saveToLumra();
    return;
  }
  const ShellServices& services = ShellServices::shared();
  std::optional<std::string> copy;
  // Without the upload list nothing could take the copy.
  if (services.uploadFromExternalAppWithURL) copy = handOffCopy();
  std::optional<NSURL> url = copy ? NSURL::fileURLWithPath(*copy) : std::nullopt;
  // No upload service, a failed hand-off or a URL that cannot be made all end in the same failure
  // panel.
  if (!url) {
    alertWithHUDAfterDelay("添加到上传队列失败", kViewerUploadDelay);
    return;
  }
  // The target folder and, when known, its parent are handed to taskOfClearDirsCache; for example
  // dirID 42 with parent 7 gives {"42", "7"}.
  std::vector<std::string> dirs{std::to_string(info.dirID)};
  if (info.file) dirs.push_back(std::to_string(info.file->dirParentId));
  services.uploadFromExternalAppWithURL(url->absoluteString(), info.dirID,
                                        Static::taskOfClearDirsCache(dirs));
  alertWithHUDAfterDelay("添加到上传队列成功", kViewerUploadDelay);
}

void PhotoViewController::saveToLumra() {
  if (std::shared_ptr<File> current = fileAt(centerPhotoIndex)) {
    // Uses the dirId stored when the folder was chosen and the file of the page shown now.
    ViewerActions::saveToLumra(engine, this, dirId, current->fileId);
  }
}

// ---- Microblog, link shares and the direct message ----

void PhotoViewController::sendMurmo() {
  // Recommends the viewer's single file, not the centre page's file.
  if (file) ViewerActions::sendMurmo(murmoEngine, this, *file);
}

void PhotoViewController::makeLinkShare(int way, const std::shared_ptr<File>& target) {
  // The previous share object is dropped first, so a null target or a missing service leaves
  // shares empty instead of keeping the old one.
  shares.reset();
  if (!target) return;
  shares = ShellServices::shared().shares(way, this, this);
  if (!shares) return;
  // The composer comes from the viewer's own stack: on a tablet the split view already
  // presents the viewer and could show nothing more.
  shares->setOnSplit(false);
  shares->getLinkForFile(target);
}

void PhotoViewController::shareWithMurmo(const std::shared_ptr<File>& target) {
  makeLinkShare(LinkShare::kWayMurmo, target);
}
void PhotoViewController::shareWithMail(const std::shared_ptr<File>& target) {
  makeLinkShare(LinkShare::kWayMail, target);
}
void PhotoViewController::shareWithSMS(const std::shared_ptr<File>& target) {
  makeLinkShare(LinkShare::kWaySMS, target);
}

void PhotoViewController::shareWithMurmoMsg() {
  // Falls back to the centre page's file when the viewer has no single file.
  std::shared_ptr<File> target = file ? file : fileAt(centerPhotoIndex);
  auto stack = std::make_shared<UINavigationController>(
      ShellServices::shared().shareMurmoMsgViewController(target));
  Static::customizeNavigationController(*stack);
  UINavigationController* navigation = navigationController();
  // On a tablet in a stack the form sheet is presented from the navigation controller; otherwise
  // the viewer presents it full screen itself.
  if (BrowserSupport::onTablet() && navigation) {
    stack->modalPresentationStyle = UIModalPresentationFormSheet;
    navigation->presentModalViewController(stack, true);
  } else {
    presentModalViewController(stack, true);
  }
}

void PhotoViewController::sharesStartCreateLink(LinkShare&) {
  ViewerActions::linkStarted(hud, hudView(), this);
}

void PhotoViewController::sharesCreateLinkSuccessWithLink(LinkShare&, const std::string&) {
  // The panel that link creation started is hidden on success.
  MBProgressHUDHide(hud);
}

void PhotoViewController::sharesCreateLinkFailWithMessage(
    LinkShare&, const std::optional<std::string>& message) {
  // Shows the failure panel with the service's message, or an empty one when none is given.
  ProgressPanel::result(hud, hudView(), this, false, EngineErrorText::kFailed,
                        message.value_or(""));
}

// ---- Open in ----

std::shared_ptr<UIDocumentInteractionController> PhotoViewController::docControllerForFile(
    const NSURL& url) {
  return UIDocumentInteractionController::interactionControllerWithURL(url);
}

void PhotoViewController::presentOptionsMenu() {
  std::shared_ptr<File> current = fileAt(centerPhotoIndex);
  if (!current) return;
  std::string path = current->fileCachePath().value_or("");
  // Falls back to the display copy path, which is not checked here; a missing copy is left to the
  // controller.
  if (!viewerIsFile(path)) path += kViewerDisplayCopySuffix;
  // A controller made on another page would hand over that page's file.
  if (docController && (docControllerFile_ != current || docControllerPath_ != path)) {
    docController.reset();
  }
  if (!docController) {
    std::optional<NSURL> url = NSURL::fileURLWithPath(path);
    if (!url) return;
    docController = docControllerForFile(*url);
    docController->name = current->fileName.value_or("");
    docControllerFile_ = current;
    docControllerPath_ = path;
  }
  // When no app can take the file, unavailableReader alerts and drops the controller, so the next
  // tap builds a new one.
  if (!docController->presentOptionsMenuFromBarButtonItem(actionItem_, true)) unavailableReader();
}

void PhotoViewController::unavailableReader() {
  Static::alertTitle("", "没有检测到可用的阅读器.");
  docController.reset();
  docControllerFile_.reset();
}

// ---- Engine ----

void PhotoViewController::engineDidStartRequest(LumraEngine& from) {
  ViewerActions::requestStarted(hud, hudView(), this, from.apiName);
}

void PhotoViewController::engineRequestDidSucceedWithResult(LumraEngine& from, const Value&) {
  ViewerActions::requestSucceeded(hud, hudView(), this, from.apiName, dirId, parentDirId);
}

void PhotoViewController::engineRequestDidFailWithError(LumraEngine& from, const Error& error) {
  // A true result means ViewerActions has already reported the error.
  if (ViewerActions::requestFailed(hud, hudView(), this, from.apiName, error)) return;
  // An error of no known kind still ends the dimmed "saving" or "sending" panel.
  if (!EngineErrorText::isServer(error)) {
    ProgressPanel::result(hud, hudView(), this, false, EngineErrorText::kFailed);
  }
}

bool PhotoViewController::engineAuthorizeExpired(LumraEngine& from) {
  // An expired authorisation always starts a sign-in on the same engine and returns true.
  from.logIn();
  return true;
}

void PhotoViewController::engineDidStartLogIn(LumraEngine&) {
  ViewerActions::logInStarted(hud, hudView(), this);
}

void PhotoViewController::engineDidLogIn(LumraEngine& from) {
  // loggedIn is given saveToLumra as the follow-up, which uses the stored dirId and the page shown
  // at that time.
  ViewerActions::loggedIn(hud, from, engine.get(), [this] { saveToLumra(); });
}

void PhotoViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  // The sign-in screen takes over; the dimmed "signing in again" panel must not stay behind it.
  MBProgressHUDHide(hud);
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

}  // namespace lumra
