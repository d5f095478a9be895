/*
 * Shows a fetched picture in a zooming scroll view and derives smaller copies of it. viewDidLoad
 * creates the scroll view, routes its taps back through a weak reference and starts the download.
 * downloadSuccess loads the cached file, has Static write a display copy, thumbnail and icon, and
 * hands a UIImage to the scroll view. Taps, frame updates and bar changes all end in refit, which
 * keeps the picture's middle and zoom across a change of bounds.
 */
#include "browser/ReaderImageViewController.h"

#include <filesystem>

#include "browser/BrowserSupport.h"
#include "core/File.h"
#include "core/Static.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageWriteToSavedPhotosAlbum.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

void ReaderImageViewController::viewDidLoad() {
  ReaderViewController::viewDidLoad();
  barHidden = false;
  imageScrollView = std::make_shared<ImageScrollView>(view()->bounds());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The handler holds the controller weakly, so the scroll view it owns does not keep it alive; a
  // tap after the controller is gone does nothing.
  imageScrollView->touchTapped = [weak](ImageScrollView&) {
    if (auto reader = std::static_pointer_cast<ReaderImageViewController>(weak.lock())) {
      reader->touchTapped();
    }
  };
  view()->addSubview(imageScrollView);
  download();
}

void ReaderImageViewController::downloadSuccess() {
  UINavigationController* nav = navigationController();
  if (!BrowserSupport::onTablet()) {
    UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleBlackOpaque);
    if (nav) {
      nav->navigationBar()->barStyle = 2;
      nav->toolbar()->barStyle = 2;
    }
  }
  ReaderViewController::downloadSuccess();
  imageScrollView->setFrame(view()->bounds());
  imageScrollView->setBackgroundColor(UIColor::blackColor());
  std::shared_ptr<const UIImageContents> picture =
      UIImageContents::imageWithContentsOfFile(file->fileCachePath().value_or(""));
  if (!picture) return;
  // createSmallPic works on a copy of the file's cached-file record, and takeCachedFile then hands
  // that copy back to the file.
  CachedFile cached = file->cachedFile();
  std::shared_ptr<const UIImageContents> shown = Static::createSmallPic(picture, cached, 1024);
  file->takeCachedFile(cached);
  if (std::shared_ptr<const UIImageContents> thumb = Static::createThumb(picture, cached, 100)) {
    Static::createIconWithThumb(thumb, cached);
  }
  // When no display copy comes back, the full picture is shown instead.
  if (!shown) shown = picture;
  image = std::make_shared<UIImage>();
  image->name = file->fileName.value_or("");
  image->size = shown->size();
  image->contents = shown;
  imageScrollView->displayImage(image);
}

bool ReaderImageViewController::updateFrame() {
  ReaderViewController::updateFrame();
  refit();
  return true;
}

void ReaderImageViewController::refit() {
  if (!imageScrollView) return;
  // The middle point and zoom are read before the frame changes, then restored once the zoom
  // limits are recomputed for the new bounds.
  const CGPoint centre = imageScrollView->pointToCenterAfterRotation();
  const CGFloat scale = imageScrollView->scaleToRestoreAfterRotation();
  imageScrollView->setFrame(view()->bounds());
  imageScrollView->setMaxMinZoomScalesForCurrentBounds();
  imageScrollView->restoreCenterPointScale(centre, scale);
}

void ReaderImageViewController::touchTapped() {
  // On a tablet a tap leaves the bars as they are.
  if (BrowserSupport::onTablet()) return;
  if (barHidden) {
    showBar();
  } else {
    hiddenBar();
  }
}

void ReaderImageViewController::hiddenBar() {
  // The bars change first, so that refit lays the picture out in the bounds that are left once
  // they have.
  setBarsHidden(true);
  refit();
  barHidden = true;
}

void ReaderImageViewController::showBar() {
  setBarsHidden(false);
  refit();
  barHidden = false;
}

void ReaderImageViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) {
  // The save choice is recognised by its title; the cancel button and every other title go to the
  // base.
  if (index != sheet.cancelButtonIndex() && sheet.buttonTitleAtIndex(index) == "保存到相册") {
    saveToPhotosAlbum();
    return;
  }
  ReaderViewController::actionSheetClickedButtonAtIndex(sheet, index);
}

void ReaderImageViewController::saveToPhotosAlbum() {
  // The lock is cleared before any early return, so a refused save still releases it.
  shareActionLock = false;
  std::error_code ec;
  const std::optional<std::string> path = file ? file->fileCachePath() : std::nullopt;
  // Without a file, or while its cached copy is not on disk, the user is asked to wait and nothing
  // is saved.
  if (!path || !std::filesystem::exists(*path, ec)) {
    Static::alertTitle("", "还没有下载完成, 请稍候...");
    return;
  }
  // Before the display copy is made the picture comes from the file itself.
  std::shared_ptr<const UIImage> picture =
      image ? image : UIImage::imageWithContents(UIImageContents::imageWithContentsOfFile(*path));
  // The save is told back, so a picture that never reached the album is not called saved.
  UIImageWriteToSavedPhotosAlbum(picture, [](const Error* error) {
    if (error) {
      Static::alertTitle("保存失败", "保存失败");
    } else {
      Static::alertTitle("", "保存成功!");
    }
  });
}

}  // namespace lumra
