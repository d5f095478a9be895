#include "share/ShareInstall.h"

#include "core/ShellServices.h"
#include "share/ShareListViewController.h"
#include "share/Shares.h"

namespace lumra {

void installShare(ShellServices& services) {
  services.makeShares = [](int way, ShareDelegate* delegate,
                           UIViewController* presenter) -> std::unique_ptr<LinkShare> {
    auto shares = std::make_unique<Shares>(way);
    shares->delegate = delegate;
    shares->viewController = presenter;
    shares->style = 0;
    return shares;
  };
  services.makeShareListViewController = [] { return std::make_shared<ShareListViewController>(); };
}

}  // namespace lumra
