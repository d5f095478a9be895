#include "core/ShellServices.h"

#include "core/PlaceholderLockerViewController.h"
#include "core/PlaceholderPushFileViewController.h"
#include "core/PlaceholderViewController.h"

namespace lumra {

namespace {

ShellServices& instance() {
  static ShellServices services;
  return services;
}

}  // namespace

ShellServices& ShellServices::shared() { return instance(); }

void ShellServices::resetForTesting() { instance() = ShellServices(); }

std::shared_ptr<UIViewController> ShellServices::screen(const ScreenFactory& factory,
                                                        const std::string& title) {
  if (factory) {
    if (std::shared_ptr<UIViewController> made = factory()) return made;
  }
  auto placeholder = std::make_shared<PlaceholderViewController>();
  placeholder->setTitle(title);
  return placeholder;
}

std::shared_ptr<UIViewController> ShellServices::pushFileViewController(
    const std::string& fid, int act, const std::optional<std::string>& sender) const {
  if (makePushFileViewController) {
    if (std::shared_ptr<UIViewController> made = makePushFileViewController(fid, act, sender)) {
      return made;
    }
  }
  return std::make_shared<PlaceholderPushFileViewController>(fid, act, sender);
}

std::shared_ptr<UIViewController> ShellServices::lockerViewController(
    bool pad, int style, LockerViewDelegate* delegate) const {
  const LockerFactory& factory = pad ? makeLockerForPadViewController : makeLockerViewController;
  if (factory) {
    if (std::shared_ptr<UIViewController> made = factory(style, delegate)) return made;
  }
  return std::make_shared<PlaceholderLockerViewController>(style, delegate);
}

}  // namespace lumra
