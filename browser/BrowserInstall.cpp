/*
 * Fills three of the shell's service slots with factories: a new LumraViewController per call, a
 * new FavoriteDB that comes back null when it did not open, and the download manager's shared
 * favourites list controller.
 */
#include "browser/BrowserInstall.h"

#include "browser/DownloadManager.h"
#include "browser/FavoriteDB.h"
#include "browser/FavoritesListViewController.h"
#include "browser/LumraViewController.h"
#include "core/ShellServices.h"

namespace lumra {

void installBrowser(ShellServices& services) {
  services.makeLumraViewController = [] { return std::make_shared<LumraViewController>(); };
  services.makeFavoriteDB = []() -> std::unique_ptr<FavoriteStore> {
    auto store = std::make_unique<FavoriteDB>();
    if (!store->isOpen()) return nullptr;
    return store;
  };
  services.favoritesListViewController = []() -> std::shared_ptr<UIViewController> {
    return DownloadManager::shared()->favoritesListViewController();
  };
}

}  // namespace lumra
