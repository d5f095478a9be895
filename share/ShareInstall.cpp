/*
 * Registers factory closures on the shell's services, so the shell can build the share screens and
 * link shares through them. Each closure makes a new object per call and configures it before
 * handing it back.
 */
#include "share/ShareInstall.h"

#include "core/ShellServices.h"
#include "share/PushFileViewController.h"
#include "share/ShareListViewController.h"
#include "share/ShareMurmoMsgViewController.h"
#include "share/Shares.h"

namespace lumra {

void installShare(ShellServices& services) {
  services.makeShares = [](int way, ShareDelegate* delegate,
                           UIViewController* presenter) -> std::unique_ptr<LinkShare> {
    // way is passed straight to Shares; style is set to 0, and the delegate and presenter are
    // stored as given, neither owned.
    auto shares = std::make_unique<Shares>(way);
    shares->delegate = delegate;
    shares->viewController = presenter;
    shares->style = 0;
    return shares;
  };
  services.makeShareListViewController = [] { return std::make_shared<ShareListViewController>(); };
  services.makeShareMurmoMsgViewController =
      [](const std::shared_ptr<File>& file) -> std::shared_ptr<UIViewController> {
    auto composer = std::make_shared<ShareMurmoMsgViewController>();
    composer->setFile(file);
    return composer;
  };
  services.makePushFileViewController =
      [](const std::string& fid, int act,
         const std::optional<std::string>& sender) -> std::shared_ptr<UIViewController> {
    // The screen is built for one file id, then given the act code and the optional sender.
    auto screen = std::make_shared<PushFileViewController>(fid);
    screen->setAct(act);
    screen->setSender(sender);
    return screen;
  };
}

}  // namespace lumra
