/*
 * Registers the shell's Wi-Fi transfer entry, which pushes the one shared transfer screen onto the
 * given navigation stack and then enters it.
 */
#include "wifi/WifiInstall.h"

#include "core/ShellServices.h"
#include "platform/UIKit/UINavigationController.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra {

void installWifi(ShellServices& services) {
  services.enterWIFITransfer = [](UINavigationController& navigation) {
    const auto& screen = WIFITransferViewController::sharedInstance();
    navigation.pushViewController(screen, true);
    screen->enter();
  };
}

}  // namespace lumra
