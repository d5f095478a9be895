/*
 * Builds the favourites grid's photos from fileListData and opens the photo viewer over them.
 * createPhotos makes one photo per file in list order, and createPhotoViewController hands the
 * viewer its own copy of that list, so grid index i and viewer page i name the same file.
 * showPhotoViewController either pushes the viewer onto the shell's navigation stack or wraps it
 * in its own stack with a bar button and presents that from the split view.
 */
#include "photoviewer/ThumbsViewController.h"

#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "photoviewer/Photo.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/PhotoViewController.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"

namespace lumra {

void ThumbsViewController::viewDidLoad() {
  TTThumbsViewController::viewDidLoad();
  setTitle("图片收藏夹");
}

void ThumbsViewController::viewWillAppear(bool animated) {
  TTThumbsViewController::viewWillAppear(animated);
  // The shell's navigation controller is held weakly: each time the grid appears its bar is hidden
  // without animation, and if that controller is gone nothing happens.
  if (auto root = ShellServices::shared().navigationController.lock()) {
    root->setNavigationBarHidden(true, false);
  }
}

void ThumbsViewController::createPhotos() {
  std::vector<std::shared_ptr<TTPhoto>> made;
  made.reserve(fileListData.size());
  for (const std::shared_ptr<File>& file : fileListData) {
    std::shared_ptr<TTPhoto> photo = PhotoForFile(*file, false);
    // A file without a cache path keeps its place, so thumbnail and viewer page stay matched.
    if (!photo) photo = std::make_shared<Photo>("", "", CGSizeZero, file->fileName.value_or(""));
    made.push_back(std::move(photo));
  }
  // images is assigned once, after every file has a photo.
  images = std::move(made);
}

std::shared_ptr<TTPhotoViewController> ThumbsViewController::createPhotoViewController() {
  auto viewer = std::make_shared<PhotoViewController>();
  // Copies the list as it is now, so later changes to the grid's fileListData do not reach an open
  // viewer.
  viewer->fileListData = fileListData;
  return viewer;
}

void ThumbsViewController::showPhotoViewController(
    const std::shared_ptr<TTPhotoViewController>& viewer) {
  const ShellServices& services = ShellServices::shared();
  // Idiom 0 pushes the viewer and stops here; any other idiom goes on to the modal path below.
  if (UIDevice::currentDevice().userInterfaceIdiom() == 0) {
    if (auto root = services.navigationController.lock()) root->pushViewController(viewer, true);
    return;
  }
  auto stack = std::make_shared<UINavigationController>(viewer);
  // The button's action holds the stack only weakly, so it does not keep alive the stack it sits
  // in; once that stack is gone the action does nothing.
  std::weak_ptr<UINavigationController> weakStack = stack;
  viewer->navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("关闭", UIBarButtonItemStyleBordered, [weakStack](auto&) {
        if (auto shown = weakStack.lock()) shown->dismissModalViewControllerAnimated(true);
      });
  // Any modal this grid's navigation controller is showing is dismissed without animation before
  // the new stack is presented.
  if (UINavigationController* navigation = navigationController()) {
    navigation->dismissModalViewControllerAnimated(false);
  }
  if (auto split = services.splitViewController.lock()) split->presentModalViewController(stack, true);
  // Closes the detail screen's master popover, when there is one, so it does not stay over the
  // viewer.
  if (auto detail = services.detailViewController.lock()) {
    if (detail->masterPopoverController) {
      detail->masterPopoverController->dismissPopoverAnimated(false);
    }
  }
}

}  // namespace lumra
