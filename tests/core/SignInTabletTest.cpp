/*
 * Shows the sign-in screen over the tablet shell, then turns the device landscape, portrait and
 * landscape the other way. For each turn it reads only the presented section of the screen dump
 * and checks that the logo, the scroll-view panel and the button tagged 1008 sit on the screen's
 * middle at fixed heights.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/LoginViewController.h"
#include "tests/core/TabletShellTest.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// The sign-in screen over the tablet's shell, presented as a sign-out presents it.
class SignInTabletTest : public TabletShellTest {};

TEST_F(SignInTabletTest, LogoAndPanelAreCentredForTheOrientationShown) {
  showTabletShell();
  AppDelegate::sharedAppDelegate().presentLoginViewController();
  runPendingWork();
  ASSERT_TRUE(shows("登 录"));
  struct Case {
    const char* what;
    UIInterfaceOrientation orientation;
    CGFloat width;
    CGFloat logoY;   // in the screen: the status bar's 20 points above the screen's view
    CGFloat panelY;  // the panel's middle, likewise
  };
  // Worked numbers, upright: width 768 gives middle 384, so the logo's origin is at x 384-62 = 322
  // and y 152. When turned, the width is 1024 and the middle is 512.
  for (const Case& c :
       {Case{"turned", UIInterfaceOrientationLandscapeLeft, 1024, 122, 290},
        Case{"upright", UIInterfaceOrientationPortrait, 768, 152, 320},
        Case{"turned the other way", UIInterfaceOrientationLandscapeRight, 1024, 122, 290}}) {
    SCOPED_TRACE(c.what);
    turn(c.orientation);
    const std::string dump = screenWithoutFaults(c.what);
    // rfind takes the last presented section, so the shell's own views beneath are never matched.
    const std::string shown = dump.substr(dump.rfind("== presented =="));
    const CGFloat middle = c.width / 2;
    const ScreenView logo = FindScreenView(shown, "UIImageView", "tag=1006");
    EXPECT_EQ(logo.frame.origin, (CGPoint{middle - 62, c.logoY})) << shown;
    const CGRect panel = FindScreenView(shown, "UIScrollView").frame;
    EXPECT_EQ(CGRectGetMidX(panel), middle) << shown;
    EXPECT_EQ(CGRectGetMidY(panel), c.panelY) << shown;
    EXPECT_EQ(CGRectGetMidX(FindScreenView(shown, "CustomButton", "tag=1008").frame), middle)
        << shown;
  }
}

}  // namespace
}  // namespace lumra::test
