/*
 * Tests that the thumbnail grid from ShellServices opens the photo viewer on the chosen favourite,
 * with the viewer's page, list and title matching the grid's list. On a phone the viewer is pushed
 * onto the shell's navigation controller; on a tablet it comes modally over the split view inside
 * its own navigation stack, with a close button. SetUp resets the shared services, cache and
 * request queue before installing the photo viewer, so each test starts from fresh shared state;
 * TearDown detaches the root and resets the same state.
 */
#include <gtest/gtest.h>

#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/ThumbsViewController.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class ThumbsViewControllerTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ShellServices::resetForTesting();
    // Clearing the shared cache and queue here keeps one test's loads from reaching the next.
    TTURLCache::setSharedCache(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    installPhotoViewer(ShellServices::shared());
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  }
  void TearDown() override {
    window->setRootViewController(nullptr);
    ShellServices::resetForTesting();
    TTURLRequestQueue::resetMainQueueForTesting();
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }

  // Ids start at 1, so index 2 is file 3, "p3.jpg", cached under /tmp/fav.
  static std::vector<std::shared_ptr<File>> favourites(int count) {
    std::vector<std::shared_ptr<File>> files;
    for (int id = 1; id <= count; ++id) {
      auto file = std::make_shared<File>();
      file->fileId = static_cast<std::uint64_t>(id);
      file->fileName = "p" + std::to_string(id) + ".jpg";
      file->setFileCachePath("/tmp/fav/" + *file->fileName);
      files.push_back(file);
    }
    return files;
  }
  // Maps a flat index to a table row and a column, using the column count for the table's width.
  // With four columns, index 2 is row 0, column 2, and index 5 is row 1, column 1. Returns false
  // when that row's cell is not loaded.
  static bool tapThumbnail(ThumbsViewController& grid, int index) {
    const int columns = TTThumbsViewController::columnCountForWidth(
        grid.tableView()->bounds().size.width);
    auto row = std::dynamic_pointer_cast<TTThumbsTableViewCell>(
        grid.tableView()->cellForRowAtIndexPath({0, index / columns}));
    return row && Driver::tap(row->thumbViews()[static_cast<std::size_t>(index % columns)]);
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

TEST_F(ThumbsViewControllerTest, TheThirdThumbnailOpensTheViewerOnTheThirdFavourite) {
  auto list = favourites(5);
  auto grid = std::dynamic_pointer_cast<ThumbsViewController>(
      ShellServices::shared().thumbsViewController(list));
  ASSERT_NE(grid, nullptr);
  // The copy outlives the clear below, so the viewer's list can be compared with what the grid was
  // given. Comparing vectors of shared_ptr checks that they hold the same objects.
  const std::vector<std::shared_ptr<File>> shownList = list;
  list.clear();  // the favourites screen may replace its list: the grid keeps its own

  auto root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  ShellServices::shared().navigationController = root;
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->pushViewController(grid, false);
  // Runs pending layout so the table has cells before tapping.
  Driver::advance(0);
  EXPECT_EQ(grid->title(), "图片收藏夹");
  EXPECT_TRUE(root->navigationBarHidden());
  ASSERT_EQ(grid->photos().size(), 5u);

  ASSERT_TRUE(tapThumbnail(*grid, 2));
  // Lets the push finish before the top controller is read.
  Driver::advance(1);
  auto viewer = std::dynamic_pointer_cast<PhotoViewController>(root->topViewController());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->centerPhotoIndex, 2);
  EXPECT_EQ(viewer->fileListData, shownList);
  EXPECT_EQ(viewer->photos.size(), 5u);
  EXPECT_EQ(viewer->file, shownList[2]) << "the page's file comes from the list";
  // The title counts from one, so index 2 of 5 reads "3 of 5".
  EXPECT_EQ(viewer->title(), "3 of 5");
  EXPECT_FALSE(root->navigationBarHidden());
}

TEST_F(ThumbsViewControllerTest, OnATabletTheViewerComesModallyWithClose) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  const auto list = favourites(3);
  auto grid = std::dynamic_pointer_cast<ThumbsViewController>(
      ShellServices::shared().thumbsViewController(list));
  ASSERT_NE(grid, nullptr);
  auto master = std::make_shared<UINavigationController>(grid);
  auto detail = std::make_shared<DetailViewController>();
  auto split = std::make_shared<UISplitViewController>();
  split->setViewControllers({master, std::make_shared<UINavigationController>(detail)});
  // The shell's pane pointers must match the split view so the grid presents over the split rather
  // than pushing.
  ShellServices::shared().navigationController = master;
  ShellServices::shared().detailViewController = detail;
  ShellServices::shared().splitViewController = split;
  window->setFrame(CGRectMake(0, 0, 768, 1024));
  window->setRootViewController(split);
  window->makeKeyAndVisible();
  Driver::advance(0);

  // The master pane is hidden in portrait: the touch comes as the cell reports it.
  ASSERT_EQ(grid->photos().size(), 3u);
  // A cell built on its own and handed to the grid's cell callback with the second photo stands in
  // for a tap that cannot reach the hidden master pane.
  TTThumbsTableViewCell cell("cell");
  grid->thumbsTableViewCell(cell, grid->photos()[1]);
  Driver::advance(1);
  auto stack = std::dynamic_pointer_cast<UINavigationController>(split->modalViewController());
  ASSERT_NE(stack, nullptr);
  auto viewer = std::dynamic_pointer_cast<PhotoViewController>(stack->topViewController());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->centerPhotoIndex, 1);
  EXPECT_EQ(viewer->fileListData, list);
  auto close = viewer->navigationItem()->rightBarButtonItem;
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->title, "关闭");
  ASSERT_TRUE(close->sendAction());
  Driver::advance(1);
  // The close button dismisses the modal stack, leaving the split view with nothing presented.
  EXPECT_EQ(split->modalViewController(), nullptr);
}

}  // namespace
}  // namespace lumra
