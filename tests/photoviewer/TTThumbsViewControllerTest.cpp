/*
 * Exercises the thumbnail grid controller through a test subclass that builds a fixed number of
 * photos and records the photo viewer it would present instead of showing it. The fixture resets
 * the shared URL cache and the main request queue around each test, because the grid suspends and
 * resumes that queue while scrolling. Each grid is mounted inside a navigation controller on a
 * 320×480 window. Tests check column counts, how rows fill, which photo a tap opens, queue
 * suspension during scrolls, the row rebuild on rotation and the full view-tree dump.
 */
#include <gtest/gtest.h>

#include "photoviewer/Photo.h"
#include "photoviewer/TTPhotoViewController.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/TTThumbsViewController.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// createPhotos appends count_ photos to images, all built from the same arguments, so tests tell
// them apart only by index.
class Grid : public TTThumbsViewController {
 public:
  explicit Grid(int count) : count_(count) {}
  void createPhotos() override {
    for (int i = 0; i < count_; ++i) {
      images.push_back(std::make_shared<Photo>("", "", CGSizeZero, "p"));
    }
  }
  std::shared_ptr<TTPhotoViewController> opened;

 protected:
  // Captures the viewer instead of presenting it, so a test can read the chosen index and the
  // photo list without a real transition.
  void showPhotoViewController(const std::shared_ptr<TTPhotoViewController>& viewer) override {
    opened = viewer;
  }

 private:
  int count_;
};

class TTThumbsViewControllerTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    TTURLCache::setSharedCache(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  }
  void TearDown() override {
    // Detaching the root controller first releases the grid before the queue and cache are reset.
    window->setRootViewController(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }
  std::shared_ptr<Grid> show(int count) {
    auto grid = std::make_shared<Grid>(count);
    window->setRootViewController(std::make_shared<UINavigationController>(grid));
    window->makeKeyAndVisible();
    // Advancing by zero seconds runs work that is due now, so the table has laid out its rows
    // before the test reads them.
    Driver::advance(0);
    return grid;
  }
  static bool suspended() { return TTURLRequestQueue::mainQueue().suspended(); }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

// The expected counts fit a 4-point left margin plus 79 points per 75-point thumbnail: 320 = 4 +
// 4×79 gives 4 columns, and 480 gives 6. Widths too narrow for one thumbnail, down to 0, still
// give 1.
TEST(TTThumbsColumnsTest, ColumnsForWidths) {
  for (auto [width, columns] : {std::pair{320.0, 4},
                                {480.0, 6},
                                {768.0, 9},
                                {1024.0, 12},
                                {86.0, 1},
                                {60.0, 1},
                                {0.0, 1}}) {
    EXPECT_EQ(TTThumbsViewController::columnCountForWidth(width), columns) << width;
  }
}

TEST_F(TTThumbsViewControllerTest, NinePhotosFillFourFourAndOne) {
  // Portrait width holds 4 columns, so 9 photos fill rows of 4, 4 and 1. The last row keeps all
  // four thumb views, hides the three that have no photo, and still frames the fourth at 4 + 3×79
  // = 241.
  auto grid = show(9);
  auto table = grid->tableView();
  ASSERT_EQ(table->numberOfRowsInSection(0), 3);
  auto last =
      std::dynamic_pointer_cast<TTThumbsTableViewCell>(table->cellForRowAtIndexPath({0, 2}));
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->thumbViews().size(), 4u);
  EXPECT_FALSE(last->thumbViews()[0]->hidden);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(last->thumbViews()[i]->hidden);
  EXPECT_EQ(last->thumbViews()[3]->frame(), CGRectMake(4 + 3 * 79, 0, 75, 75));
}

TEST_F(TTThumbsViewControllerTest, TheThirdThumbnailOfTheSecondRowOpensPhotoSix) {
  // Row 1, column 2 in a 4-column grid is photo 1×4 + 2 = 6, and the viewer gets the whole list of
  // 9, not just that photo.
  auto grid = show(9);
  auto row = std::dynamic_pointer_cast<TTThumbsTableViewCell>(
      grid->tableView()->cellForRowAtIndexPath({0, 1}));
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(Driver::tap(row->thumbViews()[2]));
  ASSERT_NE(grid->opened, nullptr);
  EXPECT_EQ(grid->opened->centerPhotoIndex, 6);
  EXPECT_EQ(grid->opened->photos.size(), 9u);
  EXPECT_EQ(grid->opened->photos[6], grid->photos()[6]);
}

TEST_F(TTThumbsViewControllerTest, DraggingSuspendsThePictureQueueUntilTheGridRests) {
  // Forty photos make ten rows of 79 points, taller than the table, so it can scroll. A 2-second
  // drag releases without momentum. A 0.1-second drag flings and keeps the queue suspended until
  // deceleration ends within 0.31 seconds.
  auto grid = show(40);
  auto table = grid->tableView();
  // A slow drag: resumed at release.
  ASSERT_TRUE(Driver::drag(table, {0, -20}, 2.0));
  EXPECT_FALSE(suspended());
  // A fling: resumed when it stops.
  ASSERT_TRUE(Driver::drag(table, {0, -200}, 0.1));
  EXPECT_TRUE(suspended());
  Driver::advance(0.31);
  EXPECT_FALSE(suspended());
  // A status-bar tap: suspended on the way up, resumed at the top.
  ASSERT_TRUE(Driver::tapStatusBar());
  EXPECT_TRUE(suspended());
  Driver::advance(0.31);
  EXPECT_FALSE(suspended());
  // The scroll to the top settles at a content offset of −4, not 0.
  EXPECT_EQ(table->contentOffset().y, -4);
  // Leaving mid-fling resumes it too.
  Driver::drag(table, {0, -200}, 0.1);
  EXPECT_TRUE(suspended());
  // Leaving the screen resumes the queue at once, without waiting for the fling to stop.
  grid->viewWillDisappear(false);
  EXPECT_FALSE(suspended());
}

TEST_F(TTThumbsViewControllerTest, RotationRebuildsTheRows) {
  auto grid = show(9);
  auto table = grid->tableView();
  // The rotation callback regroups the rows: at 480 points wide there are 6 columns, so 9 photos
  // take 2 rows.
  table->setFrame(CGRectMake(0, 0, 480, 320));
  grid->didRotateFromInterfaceOrientation(UIInterfaceOrientationPortrait);
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);
  auto first =
      std::dynamic_pointer_cast<TTThumbsTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->thumbViews().size(), 6u);
}

TEST_F(TTThumbsViewControllerTest, DumpsAsAGrid) {
  // Five photos in 4 columns make two rows, with thumb views at x = 4, 83, 162 and 241 in each.
  // The second row marks its three unused views hidden, and the toolbar is hidden as well.
  show(5);
  const char* golden = R"dump(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,44,320,416)
      UITableView (0,0,320,416)
        TTThumbsTableViewCell (0,0,320,79) [reuse=TTThumbsTableViewCell]
          UIView (0,0,320,79)
            UIImageView (0,0,0,0)
            UILabel (10,0,300,79)
            TTThumbView (4,0,75,75)
            TTThumbView (83,0,75,75)
            TTThumbView (162,0,75,75)
            TTThumbView (241,0,75,75)
        TTThumbsTableViewCell (0,79,320,79) [reuse=TTThumbsTableViewCell]
          UIView (0,0,320,79)
            UIImageView (0,0,0,0)
            UILabel (10,0,300,79)
            TTThumbView (4,0,75,75)
            TTThumbView (83,0,75,75) [hidden]
            TTThumbView (162,0,75,75) [hidden]
            TTThumbView (241,0,75,75) [hidden]
    UINavigationBar (0,0,320,44) "Hawaii"
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
}

}  // namespace
}  // namespace lumra
