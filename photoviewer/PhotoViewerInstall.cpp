/*
 * Registers the photo viewer's factories and the image-cache clearing with the shell services, so
 * the shell can build viewers through these slots.
 */
#include "photoviewer/PhotoViewerInstall.h"

#include "core/ShellServices.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/ThumbsViewController.h"
#include "photoviewer/TTURLCache.h"

namespace lumra {

void installPhotoViewer(ShellServices& services) {
  // The cache clearing calls this from its worker thread; the cache takes that.
  services.removeAllImageCache = [](bool disk) { TTURLCache::sharedCache()->removeAll(disk); };
  // Each call builds a fresh viewer. The list is copied into it while the File objects stay
  // shared, and viewDidLoad picks the opening page from `file`.
  services.makePhotoViewController = [](const std::shared_ptr<File>& file,
                                        const std::vector<std::shared_ptr<File>>& imageList) {
    auto viewer = std::make_shared<PhotoViewController>();
    viewer->file = file;
    viewer->fileListData = imageList;
    return std::static_pointer_cast<UIViewController>(viewer);
  };
  services.makeThumbsViewController = [](const std::vector<std::shared_ptr<File>>& imageList) {
    auto grid = std::make_shared<ThumbsViewController>();
    grid->fileListData = imageList;
    return std::static_pointer_cast<UIViewController>(grid);
  };
}

}  // namespace lumra
