/*
 * Registers factories on the shell's service slots, so code that holds only ShellServices can
 * build the settings screens; each call of a slot makes a new instance.
 */
#include "settings/SettingsInstall.h"

#include <memory>

#include "core/ShellServices.h"
#include "settings/HelpGuideController.h"
#include "settings/LockerForPadViewController.h"
#include "settings/LockerViewController.h"
#include "settings/MoreViewController.h"
#include "settings/UpdateCheck.h"

namespace lumra {

void installSettings(ShellServices& services) {
  // Both passcode factories store the given delegate on the new screen unchanged, so the screen
  // reports back to whoever asked for it; the phone and pad factories differ only in the screen
  // class.
  services.makeLockerViewController = [](LockerStyle style, LockerViewDelegate* delegate) {
    auto locker = std::make_shared<LockerViewController>(style);
    locker->delegate = delegate;
    return locker;
  };
  services.makeLockerForPadViewController = [](LockerStyle style, LockerViewDelegate* delegate) {
    auto locker = std::make_shared<LockerForPadViewController>(style);
    locker->delegate = delegate;
    return locker;
  };
  services.makeUpdateCheck = [] { return std::make_unique<UpdateCheck>(); };
  services.makeHelpGuideController = [] { return std::make_shared<HelpGuideController>(); };
  services.makeMoreViewController = [] { return std::make_shared<MoreViewController>(); };
}

}  // namespace lumra
