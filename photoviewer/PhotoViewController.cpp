/*
 * Runs the paging image viewer: the file list becomes one photo per file, the centre index picks
 * the shown file, and the toolbar's open-in, star and share buttons act on that file. Page moves
 * update `file` and the star picture, and they disable the open-in and star buttons until the next
 * image load enables them again. The favourite state is read through the shell's database factory
 * and changed through a directly opened FavoriteDB. Open events for shared files are logged at
 * load time when the cached copy already exists as a regular file, else from the image-load
 * callback.
 */
#include "photoviewer/PhotoViewController.h"

#include <algorithm>
#include <cctype>

#include "browser/BrowserSupport.h"
#include "browser/DownloadManager.h"
#include "browser/FavoriteDB.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ProgressPanel.h"
#include "browser/ViewerActions.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/MBProgressHUD.h"
#include "core/ShellServices.h"
#include "photoviewer/Photo.h"
#include "photoviewer/PhotoLocator.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

namespace {

// Usage event name; it is sent with the file's extension as its value.
constexpr const char* kPublicFileOpenEvent = "hot_share_file_open_success";

// The lower-cased text after the last dot of the name, or "other".
std::string ViewerExtension(const File& file) {
  // A missing name counts as empty and so yields "other". Example: "IMG.JPG" gives "jpg", "notes"
  // has no dot and gives "other", and "a." gives an empty string.
  const std::string name = file.fileName.value_or("");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "other";
  std::string ext = name.substr(dot + 1);
  ext = ASCIILowercase(ext);
  return ext;
}

}  // namespace

PhotoViewController::PhotoViewController() = default;

// Detaches itself as delegate of the panel, engine, menu and folder chooser, so none of them calls
// into the destroyed viewer. The chooser is held weakly and is reached only if it still exists.
// The status bar is shown again on the way out.
PhotoViewController::~PhotoViewController() {
  if (hud) hud->delegate = nullptr;
  if (engine) engine->delegate = nullptr;
  ViewerActions::finishSaveUnseen(engine, dirId, parentDirId);
  if (shareSheet) shareSheet->delegate = nullptr;
  if (auto chooser = chooser_.lock()) chooser->delegate = nullptr;
  UIApplication::sharedApplication().setStatusBarHidden(false, false);
}

std::shared_ptr<File> PhotoViewController::fileAt(int index) const {
  // Bounds check for every page lookup: with three files, index 3 or -1 yields nullptr, so callers
  // treat a missing page and an empty list alike.
  if (index < 0 || index >= static_cast<int>(fileListData.size())) return nullptr;
  return fileListData[static_cast<std::size_t>(index)];
}

void PhotoViewController::initPhotos() {
  std::vector<std::shared_ptr<TTPhoto>> built;
  int match = 0;
  for (std::size_t i = 0; i < fileListData.size(); ++i) {
    File& entry = *fileListData[i];
    std::shared_ptr<TTPhoto> photo = PhotoForFile(entry, showDirectly);
    // A file without a local path keeps its place with an empty page.
    if (!photo) photo = std::make_shared<Photo>("", "", CGSizeZero, entry.fileName.value_or(""));
    built.push_back(photo);
    // Received files are matched by pointer identity, others by fileId. The loop does not stop at
    // a match, so with two entries sharing the opening fileId the later index wins.
    if (file && (showDirectly ? fileListData[i] == file : entry.fileId == file->fileId)) {
      match = static_cast<int>(i);
    }
  }
  photos = std::move(built);
  // With no opening file or no pages, centerPhotoIndex keeps its previous value.
  if (!photos.empty() && file) centerPhotoIndex = match;
}

std::shared_ptr<UIImage> PhotoViewController::starImageForFile(const File& file) {
  bool favourite = false;
  if (ShellServices::shared().makeFavoriteDB) {
    if (auto store = ShellServices::shared().makeFavoriteDB()) {
      favourite = store->fileByFid(file.fileId).has_value();
    }
  }
  return UIImage::imageNamed(favourite ? "star_fav.png" : "star_unfav.png");
}

void PhotoViewController::logOpenEventIfPublic() {
  CLog::logUsageEvent(kPublicFileOpenEvent, ViewerExtension(*file));
}

void PhotoViewController::viewDidLoad() {
  TTPhotoViewController::viewDidLoad();
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("返回", UIBarButtonItemStyleBordered);
  // initPhotos needs `file` to pick the opening page, so it runs only when the caller set one.
  if (file) {
    initPhotos();
    std::optional<std::string> copy = file->fileCachePath();
    bool isFolder = false;
    // Logged here only when the shared file's cached copy exists and is not a folder; isLoged_
    // then keeps imageViewDidLoadImage from logging it again.
    if (file->fileSource == FileSourceShared && copy &&
        NSFileManager::defaultManager().fileExistsAtPathIsDirectory(*copy, &isFolder) &&
        !isFolder) {
      logOpenEventIfPublic();
      isLoged_ = true;
    }
  }
  actionItem_ =
      UIBarButtonItem::itemWithImage(UIImage::imageNamed("share.png"), UIBarButtonItemStylePlain,
                                     [this](UIBarButtonItem&) { presentOptionsMenu(); });
  // The open-in and star buttons start disabled; imageViewDidLoadImage enables them once a picture
  // has loaded.
  actionItem_->enabled = false;
  auto space = UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  // Runs after initPhotos, so `file` becomes the centre page's file and the star below shows that
  // page's state. An out-of-range index leaves `file` unchanged.
  if (auto centre = fileAt(centerPhotoIndex)) file = centre;
  favoritesItem_ = UIBarButtonItem::itemWithImage(
      file ? starImageForFile(*file) : UIImage::imageNamed("star_unfav.png"),
      UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { favFile(); });
  favoritesItem_->enabled = false;
  shareItem_ = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemAction, [this](UIBarButtonItem&) { shareAction(); });
  // The same flexible space item is used twice, spreading the three buttons across the bar.
  toolbar()->setItems({actionItem_, space, favoritesItem_, space, shareItem_});
  refresh();
}

void PhotoViewController::viewWillAppear(bool animated) {
  if (UINavigationController* navigation = navigationController()) {
    navigation->setNavigationBarHidden(false, false);
  }
  TTPhotoViewController::viewWillAppear(animated);
  // Cleared so that the first page-move callback after appearing only sets the flag and leaves the
  // buttons as they are.
  flagForFisrtShow_ = false;
}

void PhotoViewController::moveToPhotoAtIndex(int index, bool withDelay) {
  // Only the star picture changes here; `file` follows in scrollViewDidMoveToPageAtIndex.
  if (auto target = fileAt(index); target && favoritesItem_) {
    favoritesItem_->image = starImageForFile(*target);
  }
  TTPhotoViewController::moveToPhotoAtIndex(index, withDelay);
}

void PhotoViewController::scrollViewDidMoveToPageAtIndex(TTScrollView& scrollView, int pageIndex) {
  // Every move after the first disables the two buttons until the new page's image loads.
  if (flagForFisrtShow_) {
    if (actionItem_) actionItem_->enabled = false;
    if (favoritesItem_) favoritesItem_->enabled = false;
  } else {
    flagForFisrtShow_ = true;
  }
  if (auto moved = fileAt(pageIndex)) file = moved;
  TTPhotoViewController::scrollViewDidMoveToPageAtIndex(scrollView, pageIndex);
}

void PhotoViewController::imageViewDidLoadImage(TTPhotoView& view, UIImage& image) {
  // A shared file that was not logged when the view loaded is logged here, on image load.
  if (file && file->fileSource == FileSourceShared && !isLoged_) logOpenEventIfPublic();
  TTPhotoViewController::imageViewDidLoadImage(view, image);
  // The buttons are enabled only while showOpenIcon is set, and clearing it makes this happen once
  // until it is set again. The star stays off for received files (showDirectly).
  if (!showOpenIcon) return;
  if (actionItem_) actionItem_->enabled = true;
  if (favoritesItem_) favoritesItem_->enabled = !showDirectly;
  showOpenIcon = false;
}

bool PhotoViewController::favFile() {
  std::shared_ptr<File> centre = fileAt(centerPhotoIndex);
  if (!centre || !favoritesItem_) return false;
  // Unlike starImageForFile, which goes through the shell's factory, the change opens its own
  // FavoriteDB. A closed one returns false with no message.
  FavoriteDB store;
  if (!store.isOpen()) return false;
  std::string image, text;
  if (store.fileByFid(centre->fileId)) {
    if (!store.deleteFile(centre->fileId)) return false;
    image = "star_unfav.png";
    text = "取消收藏成功";
  } else {
    // insertFile must return the file's own id. Any other value counts as failure and leaves the
    // star as it was.
    if (store.insertFile(*centre) != centre->fileId) return false;
    image = "star_fav.png";
    text = "收藏成功";
  }
  favoritesItem_->image = UIImage::imageNamed(image);
  alertWithHUD(text);
  // The download queue rereads its favourites after each successful change.
  DownloadManager::shared()->readFavoritesList();
  return true;
}

UIView& PhotoViewController::panelView() {
  // On a tablet the detail pane takes the panel. Otherwise it goes on the navigation controller's
  // view, and only when there is no navigation controller on the viewer's own view.
  if (BrowserSupport::onTablet()) {
    if (UIView* pane = BrowserSupport::detailPaneView()) return *pane;
  }
  if (UINavigationController* navigation = navigationController()) return *navigation->view();
  return *view();
}

void PhotoViewController::alertWithHUDAfterDelay(const std::string& text, TimeInterval delay) {
  ProgressPanel::text(hud, panelView(), this, text, delay);
}

void PhotoViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
