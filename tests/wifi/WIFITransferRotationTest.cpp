/*
 * Checks that the Wi-Fi transfer screen, on top of a navigation stack in a 320 by 480 window,
 * takes a rotation only when the device idiom is set to tablet, running the same steps once as a
 * phone and once as a tablet.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/TempSandbox.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra::test {
namespace {

class WIFITransferRotationTest : public ShellTest {
 protected:
  TempSandbox sandbox;
};

// The transfer screen on top of the device's stack turns with a tablet and stays upright on a
// phone.
TEST_F(WIFITransferRotationTest, TheScreenTurnsOnATabletOnly) {
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    UIDevice::currentDevice().setUserInterfaceIdiom(tablet ? UIUserInterfaceIdiomPad
                                                           : UIUserInterfaceIdiomPhone);
    auto screen = std::make_shared<WIFITransferViewController>();
    showInWindow(std::make_shared<UINavigationController>(screen), CGRectMake(0, 0, 320, 480));
    // Driver::rotate returns whether the turn took: a phone refuses it, so the status bar stays at
    // 1, while a tablet follows to 3 and is turned back to 1 below.
    EXPECT_EQ(Driver::rotate(3), tablet);
    EXPECT_EQ(static_cast<int>(UIApplication::sharedApplication().statusBarOrientation()),
              tablet ? 3 : 1);
    Driver::advance(0.3);
    if (tablet) {
      EXPECT_TRUE(Driver::rotate(1));
    }
    Driver::advance(0.3);
    window.reset();
  }
}

}  // namespace
}  // namespace lumra::test
