/*
 * Exercises the tablet detail pane. A split view holds the tab shell in a bar-less navigation
 * stack as master, and the pane in its own navigation stack as detail, with the pane registered in
 * the shared shell services. SetUp builds this layout fresh for each test. Most tests then show it
 * in a 768 by 1024 window and drive the pane through taps, rotations or direct calls to its
 * split-view delegate methods. The checks cover the welcome state, the master popover and its
 * operation button, a viewer placed as child with its toolbar, viewer layout across turns, and the
 * handover of the master's button on systems before 5.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/DetailViewController.h"
#include "core/MBProgressHUDResult.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// A tablet: the split view with the tab shell's root stack as master and the detail pane in a
// navigation stack as detail.
class DetailViewControllerTest : public test::ShellTest {
 protected:
  // Sets a tablet idiom, model and a 768 by 1024 screen at scale 1 before any controller is built.
  // It then makes the pane the split's delegate and hands it to the shell and the shared services
  // before the split receives its two stacks.
  void SetUp() override {
    test::ShellTest::SetUp();
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIDevice::currentDevice().setModel("iPad");
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
    UIScreen::mainScreen()->setScale(1);
    shell = std::make_shared<MainViewController>();
    root = std::make_shared<UINavigationController>(shell);
    root->setNavigationBarHidden(true, false);
    detail = std::make_shared<DetailViewController>();
    detailStack = std::make_shared<UINavigationController>(detail);
    split = std::make_shared<UISplitViewController>();
    // The split keeps only a raw pointer to the pane as delegate; TearDown clears it again.
    split->delegate = detail.get();
    shell->detailViewController = detail;
    ShellServices& services = ShellServices::shared();
    services.navigationController = root;
    services.splitViewController = split;
    services.detailViewController = detail;
    // Master stack first and detail stack second; the master stack wraps the shell and the detail
    // stack wraps the pane.
    split->setViewControllers({root, detailStack});
  }
  void TearDown() override {
    // Drops the split's raw delegate pointer before the base teardown runs and before the
    // fixture's shared pointers are released.
    split->delegate = nullptr;
    test::ShellTest::TearDown();
  }

  void showOnScreen() { showInWindow(split, CGRectMake(0, 0, 768, 1024)); }
  // Lists the pane's toolbar items by title and writes each flexible space as <flex>, so tests can
  // compare the whole layout as plain strings.
  std::vector<std::string> toolbarTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : detail->toolbarItems) {
      titles.push_back(item->systemItem == UIBarButtonSystemItemFlexibleSpace ? "<flex>"
                                                                              : item->title);
    }
    return titles;
  }

  test::TempSandbox sandbox;
  std::shared_ptr<MainViewController> shell;
  std::shared_ptr<UINavigationController> root, detailStack;
  std::shared_ptr<DetailViewController> detail;
  std::shared_ptr<UISplitViewController> split;
};

TEST_F(DetailViewControllerTest, AnEmptyPaneWelcomesAndOffersTheMasterInAPopover) {
  showOnScreen();
  EXPECT_EQ(detail->title(), "欢迎使用Lumra");
  EXPECT_EQ(detail->view()->backgroundColor()->patternImageName, "welcome_bg.png");
  ASSERT_TRUE(detail->operationButton);
  EXPECT_EQ(detail->operationButton->title, "操作");
  EXPECT_EQ(detail->navigationItem()->leftBarButtonItem, detail->operationButton);
  // The pane builds its own popover around the whole master stack at 320 by 600, and the split
  // keeps the master hidden even upright on the 768-wide screen.
  ASSERT_TRUE(detail->masterPopoverController);
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), root);
  EXPECT_EQ(detail->masterPopoverController->popoverContentSize(), CGSizeMake(320, 600));
  // With no viewer there are no toolbar items, so the detail stack's toolbar stays hidden.
  EXPECT_TRUE(detailStack->toolbarHidden());
  EXPECT_TRUE(split->isMasterHidden());
  EXPECT_TRUE(detail->popoverContentArray.empty());

  // The operation button opens the master list from itself, arrow up, and closes it again.
  ASSERT_TRUE(Driver::tapText("操作"));
  ASSERT_TRUE(detail->masterPopoverController->isPopoverVisible());
  EXPECT_EQ(detail->masterPopoverController->anchorBarButtonItem(), detail->operationButton);
  EXPECT_EQ(detail->masterPopoverController->arrowDirections(), UIPopoverArrowDirectionUp);
  ASSERT_TRUE(Driver::tapText("操作"));
  EXPECT_FALSE(detail->masterPopoverController->isPopoverVisible());
}

TEST_F(DetailViewControllerTest, ShowsAViewerWithItsToolbarAndClearsIt) {
  showOnScreen();
  // A stale right-hand item is planted first to show that placing a viewer removes it.
  detail->navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("old", UIBarButtonItemStylePlain);
  auto viewer = std::make_shared<test::FakeViewer>("报告.pdf");

  detail->setChildViewController(viewer);
  EXPECT_EQ(detail->childViewController(), viewer);
  EXPECT_EQ(detail->title(), "报告.pdf");
  EXPECT_FALSE(detail->navigationItem()->rightBarButtonItem);
  // The viewer's toolbar arrives as three buttons separated by two flexible spaces.
  EXPECT_EQ(toolbarTitles(),
            (std::vector<std::string>{"action", "<flex>", "favorite", "<flex>", "share"}));
  EXPECT_FALSE(detailStack->toolbarHidden());
  EXPECT_EQ(viewer->view()->superview(), detail->view().get());
  // The viewer's view lies in the pane's: it takes the pane's bounds, not its frame again.
  EXPECT_EQ(viewer->view()->frame(), detail->view()->bounds());
  // At least one frame update shows the viewer was told about its new frame when it was added.
  EXPECT_GE(viewer->frameUpdates, 1);

  // Another viewer takes the place of the first, and the panel the first put over the pane
  // (a save waiting, say) goes with it; the pane's own panel stays.
  std::shared_ptr<MBProgressHUD> viewerPanel =
      MBProgressHUDAddedTo(*detailStack->view(), nullptr, true);
  // Tying this panel to the first viewer marks it as that viewer's, so replacing the viewer takes
  // it away; the panel below has no viewer and belongs to the pane.
  viewerPanel->setScreen(viewer);
  viewerPanel->show(false);
  std::shared_ptr<MBProgressHUD> panePanel =
      MBProgressHUDAddedTo(*detailStack->view(), nullptr, true);
  panePanel->show(false);
  auto second = std::make_shared<test::FakeViewer>("b.txt");
  detail->setChildViewController(second);
  // Replacing the viewer detaches the old view and removes the panel tied to it. The untied panel
  // stays attached and unfinished.
  EXPECT_EQ(viewer->view()->superview(), nullptr);
  EXPECT_EQ(viewerPanel->superview(), nullptr);
  EXPECT_EQ(panePanel->superview(), detailStack->view().get());
  EXPECT_FALSE(panePanel->isFinished());
  EXPECT_EQ(detail->title(), "b.txt");
  // The second viewer's toolbar again holds five items.
  EXPECT_EQ(detail->toolbarItems.size(), 5u);

  // Passing null returns the pane to its welcome state: the title is restored, the toolbar items
  // are emptied and the toolbar is hidden.
  detail->setChildViewController(nullptr);
  EXPECT_FALSE(detail->childViewController());
  EXPECT_EQ(second->view()->superview(), nullptr);
  EXPECT_EQ(detail->title(), "欢迎使用Lumra");
  EXPECT_TRUE(detail->toolbarItems.empty());
  EXPECT_TRUE(detailStack->toolbarHidden());
}

// The viewer fills the pane, below the pane's bar and above its toolbar, upright and turned both
// ways, and lays itself out again once the pane has the turned size.
TEST_F(DetailViewControllerTest, TheViewerFillsThePaneAndFollowsEveryTurn) {
  showOnScreen();
  auto viewer = std::make_shared<test::FakeViewer>("报告.pdf");
  detail->setChildViewController(viewer);
  // Visits upright, one landscape, upright again and the other landscape; the loop treats values
  // of 3 and above as landscape.
  for (int orientation : {1, 3, 1, 4}) {
    SCOPED_TRACE(orientation);
    const int updates = viewer->frameUpdates;
    // The turn is skipped when the status bar already has this orientation. Only a real turn must
    // bring new frame updates.
    if (orientation != UIApplication::sharedApplication().statusBarOrientation()) {
      ASSERT_TRUE(Driver::rotate(orientation));
      // Pending work is run before checking, because the viewer's relayout can follow the
      // rotation.
      test::runPendingWork();
      EXPECT_GT(viewer->frameUpdates, updates);
    }
    const bool landscape = orientation >= 3;
    const CGSize screen = landscape ? CGSizeMake(1024, 768) : CGSizeMake(768, 1024);
    // Below the status bar and the pane's navigation bar, above its toolbar.
    const CGRect pane = CGRectMake(0, 64, screen.width, screen.height - 64 - 44);
    EXPECT_EQ(viewer->view()->frame(), detail->view()->bounds());
    // Converting to window coordinates checks the absolute placement, not only the match with the
    // pane's bounds.
    EXPECT_EQ(viewer->view()->superview()->convertRectToView(viewer->view()->frame(), nullptr),
              pane);
    EXPECT_EQ(viewer->laidOutSize, pane.size);
  }
}

TEST_F(DetailViewControllerTest, ClearingAnEmptyPaneLeavesTheToolbarAlone) {
  showOnScreen();
  // A toolbar shown by hand on an empty pane stays shown, because clearing a pane that has no
  // viewer leaves the toolbar untouched.
  detailStack->setToolbarHidden(false, false);
  detail->setChildViewController(nullptr);
  EXPECT_FALSE(detailStack->toolbarHidden());
  EXPECT_EQ(detail->title(), "欢迎使用Lumra");
}

TEST_F(DetailViewControllerTest, WelcomePictureFollowsTheStatusBarOrientation) {
  showOnScreen();
  const CGFloat height = detail->view()->frame().size.height;
  detail->configureView();
  // Upright, the 1024-wide picture is shifted 128 points left to centre it on the 768-wide pane.
  // It is centred vertically and then lifted 20 points; for a frame 960 tall, y is (960 - 304) *
  // 0.5 - 20 = 308.
  EXPECT_EQ(detail->welcomeImgView->frame(),
            CGRectMake(-128, (height - 304) * 0.5 - 20, 1024, 304));
  for (UIInterfaceOrientation landscape :
       {UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationLandscapeRight}) {
    // Only the status bar orientation is changed and the rotation callback called directly, so the
    // picture's position follows the status bar, not an actual turn.
    UIApplication::sharedApplication().setStatusBarOrientation(landscape);
    detail->willRotateToInterfaceOrientation(landscape, 0.3);
    EXPECT_EQ(detail->welcomeImgView->frame().origin.x, 0);
  }
  // Upside down counts as upright, so configuring again puts the picture back at -128.
  UIApplication::sharedApplication().setStatusBarOrientation(
      UIInterfaceOrientationPortraitUpsideDown);
  detail->configureView();
  EXPECT_EQ(detail->welcomeImgView->frame().origin.x, -128);
  // The pane also agrees to turn to landscape.
  EXPECT_TRUE(detail->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
}

TEST_F(DetailViewControllerTest, TheMasterStaysHiddenAndAnOpenPopoverReopens) {
  showOnScreen();
  for (UIInterfaceOrientation o :
       {UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft}) {
    // The pane asks the split to hide the master both upright and in landscape, and answering
    // never opens the popover by itself.
    EXPECT_EQ(detail->splitViewControllerShouldHideViewControllerInOrientation(*split, *root, o),
              true);
    EXPECT_FALSE(detail->masterPopoverController->isPopoverVisible());
  }
  // With the popover open, a split relayout to landscape keeps the master hidden and the popover
  // shown from the operation button.
  detail->operationButtonClick();
  split->updateForInterfaceOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_TRUE(split->isMasterHidden());
  EXPECT_TRUE(detail->masterPopoverController->isPopoverVisible());
  EXPECT_EQ(detail->masterPopoverController->anchorBarButtonItem(), detail->operationButton);
}

TEST_F(DetailViewControllerTest, ShowingAViewerClosesThePopoverOnSystemsBefore51Only) {
  showOnScreen();
  detail->operationButtonClick();
  // At the fixture's system version, placing a viewer leaves an open popover open.
  detail->setChildViewController(std::make_shared<test::FakeViewer>("a"));
  EXPECT_TRUE(detail->masterPopoverController->isPopoverVisible());

  // On 5.0 the same step closes the popover.
  UIDevice::currentDevice().setSystemVersion("5.0");
  detail->setChildViewController(std::make_shared<test::FakeViewer>("b"));
  EXPECT_FALSE(detail->masterPopoverController->isPopoverVisible());
}

TEST_F(DetailViewControllerTest, SystemsBefore5HandOverTheMastersItemAndPopover) {
  auto item = UIBarButtonItem::itemWithTitle("Master", UIBarButtonItemStylePlain);
  auto popover = std::make_shared<UIPopoverController>(std::make_shared<UIViewController>());

  // From 5 on the pane makes its own button and popover and ignores the offer.
  detail->splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      *split, *root, item, popover);
  // With the fixture's system version the pane keeps its own popover instead of the offered one.
  EXPECT_NE(detail->masterPopoverController, popover);

  // From here a fresh pane is built as on 4.3: loading its view makes neither an operation button
  // nor a popover.
  UIDevice::currentDevice().setSystemVersion("4.3");
  auto old = std::make_shared<DetailViewController>();
  old->view();
  EXPECT_FALSE(old->operationButton);
  EXPECT_FALSE(old->masterPopoverController);
  old->splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
      *split, *root, item, popover);
  // The split's item is taken over: it is retitled with the operation title, placed on the left,
  // and its popover is kept.
  EXPECT_EQ(item->title, "操作");
  EXPECT_EQ(old->navigationItem()->leftBarButtonItem, item);
  EXPECT_EQ(old->masterPopoverController, popover);
  // When the master shows again, both the left item and the popover are dropped.
  old->splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(*split, *root, item);
  EXPECT_FALSE(old->navigationItem()->leftBarButtonItem);
  EXPECT_FALSE(old->masterPopoverController);
}

}  // namespace
}  // namespace lumra
