/*
 * Golden-text tests that build the tab shell in a window and compare Driver::dump's screen tree
 * with a fixed text. The phone case wraps MainViewController in a navigation controller with its
 * bar hidden, fills the navigation slot of ShellServices, shows it at the main screen's bounds and
 * feeds the shell one engine reply before dumping. The tablet case turns the device into a
 * 768x1024 pad, sets the shell and a DetailViewController side by side in a split view, fills
 * three service slots, loads a fake viewer into the detail pane and taps a bar item so the master
 * shows as a popover. ShellTest resets the shared services, cache and app delegate before and
 * after each case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// The tab shell as the application shows it at launch, without the later subsystems: each tab
// holds its placeholder screen. The golden texts pin the screen tree a user would see.
class ShellDumpTest : public test::ShellTest {
 protected:
  // Lives as long as each test, so the whole shell run happens inside one temporary sandbox.
  test::TempSandbox sandbox;
};

TEST_F(ShellDumpTest, Phone) {
  auto shell = std::make_shared<MainViewController>();
  auto root = std::make_shared<UINavigationController>(shell);
  // Hidden without animation; the dump still lists this outer bar at (0,0,320,44) as [hidden],
  // while the title comes from the tab's own navigation bar.
  root->setNavigationBarHidden(true, false);
  // Filled before the window shows the shell; ShellTest's TearDown clears it again through
  // resetShellState.
  ShellServices::shared().navigationController = root;
  showInWindow(root, UIScreen::mainScreen()->bounds());
  // A reply shaped as the engine delivers it: a "data" dictionary with is_task_complete 0, an
  // empty ad and is_top 0. After it the last two tab items read "(New)" in the golden text; the
  // tablet case sends no reply and its tabs carry no such mark.
  shell->engineRequestDidSucceedWithResult(Value::Dictionary{
      {"data",
       Value::Dictionary{{"is_task_complete", 0}, {"ad", Value::Dictionary{}}, {"is_top", 0}}}});

  // Frames follow from a 320x480 screen: the 20-point status bar leaves (0,20,320,460); the
  // 49-point tab bar sits at 460-49=411; the table starts under the 44-point bar and is 411-44=367
  // high.
  const char* golden = R"dump(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,0,320,460)
      UIView (0,0,320,411)
        UIView (0,0,320,411)
          UITableView (0,44,320,367)
          UINavigationBar (0,0,320,44) "我的Lumra"
          UIToolbar (0,367,320,44) [hidden]
      UITabBar (0,411,320,49) "我的Lumra" "Favorites" "上传" "热门分享 (New)" "More (New)"
    UINavigationBar (0,0,320,44) [hidden]
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
}

TEST_F(ShellDumpTest, TabletWithAViewerAndTheMasterPopover) {
  // Device and screen are set before any controller is made, so every controller is built for the
  // pad idiom at 768x1024 and scale 1.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIDevice::currentDevice().setModel("iPad");
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  UIScreen::mainScreen()->setScale(1);
  auto shell = std::make_shared<MainViewController>();
  auto root = std::make_shared<UINavigationController>(shell);
  root->setNavigationBarHidden(true, false);
  auto detail = std::make_shared<DetailViewController>();
  auto split = std::make_shared<UISplitViewController>();
  // A raw pointer to detail, which lives only as long as this test body; it is cleared again
  // before the test returns.
  split->delegate = detail.get();
  shell->detailViewController = detail;
  ShellServices& services = ShellServices::shared();
  services.navigationController = root;
  services.splitViewController = split;
  services.detailViewController = detail;
  // The shell's navigation controller is the master; the detail gets its own navigation
  // controller, whose bar and toolbar fill the window in the dump.
  split->setViewControllers({root, std::make_shared<UINavigationController>(detail)});
  showInWindow(split, UIScreen::mainScreen()->bounds());
  // FakeViewer supplies the three toolbar items and the file name, which shows up in the detail
  // bar's title and as [1]..[3] in its toolbar.
  detail->setChildViewController(std::make_shared<test::FakeViewer>("季度报告.pdf"));
  // Taps the first text in the detail's navigation bar; runPendingWork lets the presentation
  // finish, so the dump gains a popover section.
  ASSERT_TRUE(Driver::tapText("操作"));
  test::runPendingWork();

  // The welcome image is centred across: (768-1024)/2 = -128. The toolbar sits at 1004-44 = 960,
  // and in the 320x600 popover the tab bar sits at 600-49 = 551.
  const char* golden = R"dump(== key window ==
UIWindow (0,0,768,1024)
  UIView (0,20,768,1004)
    UIView (0,0,768,1004)
      UIView (0,44,768,916)
        UIImageView (-128,286,1024,304) [image=welcome.png]
        UIView (0,0,768,916)
      UINavigationBar (0,0,768,44) "操作" "季度报告.pdf"
      UIToolbar (0,960,768,44) [1: "action"] [2: "favorite"] [3: "share"]
== popover ==
UIView (5,77,320,600)
  UIView (0,0,320,600)
    UIView (0,0,320,551)
      UIView (0,0,320,551)
        UITableView (0,44,320,507)
        UINavigationBar (0,0,320,44) "我的Lumra"
        UIToolbar (0,507,320,44) [hidden]
    UITabBar (0,551,320,49) "我的Lumra" "Favorites" "上传" "热门分享" "More"
  UINavigationBar (0,0,320,44) [hidden]
  UIToolbar (0,556,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
  // Cleared here because the split holds only a raw pointer and detail is released at the end of
  // this body.
  split->delegate = nullptr;
}

}  // namespace
}  // namespace lumra
