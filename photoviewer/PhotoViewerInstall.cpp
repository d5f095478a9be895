#include "photoviewer/PhotoViewerInstall.h"

#include "core/ShellServices.h"
#include "photoviewer/TTURLCache.h"

namespace lumra {

void installPhotoViewer(ShellServices& services) {
  // The cache clearing calls this from its worker thread; the cache takes that.
  services.removeAllImageCache = [](bool disk) { TTURLCache::sharedCache()->removeAll(disk); };
}

}  // namespace lumra
