#include <gtest/gtest.h>

#include "core/File.h"
#include "core/ShellServices.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/ThumbsViewController.h"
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

class ThumbsViewControllerTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ShellServices::resetForTesting();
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

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

TEST_F(ThumbsViewControllerTest, TheThirdThumbnailOpensTheViewerOnTheThirdFavourite) {
  std::vector<std::shared_ptr<File>> favourites;
  for (std::uint64_t id = 1; id <= 5; ++id) {
    auto file = std::make_shared<File>();
    file->fileId = id;
    file->fileName = "p" + std::to_string(id) + ".jpg";
    file->setFileCachePath("/tmp/fav/" + *file->fileName);
    favourites.push_back(file);
  }
  auto grid = std::dynamic_pointer_cast<ThumbsViewController>(
      ShellServices::shared().thumbsViewController(favourites));
  ASSERT_NE(grid, nullptr);
  const std::vector<std::shared_ptr<File>> shownList = favourites;
  favourites.clear();  // the favourites screen may replace its list: the grid keeps its own

  auto root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  ShellServices::shared().navigationController = root;
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->pushViewController(grid, false);
  Driver::advance(0);
  EXPECT_EQ(grid->title(), "图片收藏夹");
  EXPECT_TRUE(root->navigationBarHidden());
  ASSERT_EQ(grid->photos().size(), 5u);

  auto row = std::dynamic_pointer_cast<TTThumbsTableViewCell>(
      grid->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(Driver::tap(row->thumbViews()[2]));
  Driver::advance(1);
  auto viewer = std::dynamic_pointer_cast<PhotoViewController>(root->topViewController());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->centerPhotoIndex, 2);
  EXPECT_EQ(viewer->fileListData, shownList);
  EXPECT_EQ(viewer->photos.size(), 5u);
  EXPECT_EQ(viewer->file, shownList[2]) << "the page's file comes from the list";
  EXPECT_EQ(viewer->title(), "3 of 5");
  EXPECT_FALSE(root->navigationBarHidden());
}

}  // namespace
}  // namespace lumra
