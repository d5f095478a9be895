#include <gtest/gtest.h>

#include "core/File.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "photoviewer/ThumbsViewController.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// The screen trees a user sees of the application's viewer and of the favourites' picture grid,
// over pictures whose display copies and thumbnails are cached (nothing goes to the network).
class PhotoViewerDumpTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ShellServices::resetForTesting();
    TTURLCache::setSharedCache(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    installPhotoViewer(ShellServices::shared());
  }
  void TearDown() override {
    if (window) window->setRootViewController(nullptr);
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
    ShellServices::resetForTesting();
    TTURLRequestQueue::resetMainQueueForTesting();
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }

  // count pictures of 400x300 with their display copies and 100x75 thumbnails cached.
  static std::vector<std::shared_ptr<File>> pictures(int count) {
    std::vector<std::shared_ptr<File>> files;
    for (int id = 1; id <= count; ++id) {
      auto file = std::make_shared<File>();
      file->fileId = static_cast<std::uint64_t>(id);
      file->fileName = "p" + std::to_string(id) + ".jpg";
      const std::string path =
          Static::documentsPath() + "/userdata/10001/cache/files/s/" + *file->fileName;
      file->setFileCachePath(path);
      test::WriteFileMakingFolders(path + ".small.jpg", test::SolidPNG(400, 300, 9, 9, 9));
      test::WriteFileMakingFolders(path + ".thumb.png", test::SolidPNG(100, 75, 9, 9, 9));
      files.push_back(file);
    }
    return files;
  }
  void showRoot(std::shared_ptr<UIViewController> root, CGRect bounds) {
    window = std::make_shared<UIWindow>(bounds);
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
  }
  // The viewer over three pictures, opened on the second, after its large picture loaded.
  void showViewer(CGRect bounds) {
    auto files = pictures(3);
    auto viewer = std::dynamic_pointer_cast<PhotoViewController>(
        ShellServices::shared().photoViewController(files[1], files));
    ASSERT_TRUE(viewer);
    showRoot(std::make_shared<UINavigationController>(viewer), bounds);
    Driver::advance(1);
    ASSERT_TRUE(test::runUntil([&] { return viewer->actionItem()->enabled; }));
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
};

// The viewer lays its pages out over the whole screen, beneath the translucent navigation bar and
// its toolbar, so the caption sits above the toolbar: on a phone at y 401 to 425 of the screen,
// the toolbar at 436 to 480.
TEST_F(PhotoViewerDumpTest, ViewerOnAPhone) {
  showViewer(CGRectMake(0, 0, 320, 480));
  const char* golden = R"dump(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,-20,320,480)
      UIView (0,0,320,480)
        TTScrollView (0,0,320,480)
          TTPhotoView (0,120,320,240)
            UILabel (0,281,320,24.4) "p2.jpg"
          TTPhotoView (-360,120,320,240)
            UILabel (0,281,320,24.4) "p1.jpg"
          TTPhotoView (360,120,320,240)
            UILabel (0,281,320,24.4) "p3.jpg"
        UIToolbar (0,436,320,44) [1: image=share.png] [2: image=star_unfav.png] [3: system=action]
    UINavigationBar (0,0,320,44) "2 of 3"
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
}

TEST_F(PhotoViewerDumpTest, ViewerOnATabletBothWays) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  showViewer(CGRectMake(0, 0, 768, 1024));
  const char* portrait = R"dump(== key window ==
UIWindow (0,0,768,1024)
  UIView (0,20,768,1004)
    UIView (0,-20,768,1024)
      UIView (0,0,768,1024)
        TTScrollView (0,0,768,1024)
          TTPhotoView (0,224,768,576)
            UILabel (0,721,768,24.4) "p2.jpg"
          TTPhotoView (-808,224,768,576)
            UILabel (0,721,768,24.4) "p1.jpg"
          TTPhotoView (808,224,768,576)
            UILabel (0,721,768,24.4) "p3.jpg"
        UIToolbar (0,980,768,44) [1: image=share.png] [2: image=star_unfav.png] [3: system=action]
    UINavigationBar (0,0,768,44) "2 of 3"
    UIToolbar (0,960,768,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), portrait);
  ASSERT_TRUE(Driver::rotate(3));
  Driver::advance(0.3);
  const char* landscape = R"dump(== key window ==
UIWindow (0,0,1024,768)
  UIView (0,20,1024,748)
    UIView (0,-20,1024,768)
      UIView (0,0,1024,768)
        TTScrollView (0,0,1024,768)
          TTPhotoView (0,0,1024,768)
            UILabel (0,689,1024,24.4) "p2.jpg"
          TTPhotoView (-1064,0,1024,768)
            UILabel (0,689,1024,24.4) "p1.jpg"
          TTPhotoView (1064,0,1024,768)
            UILabel (0,689,1024,24.4) "p3.jpg"
        UIToolbar (0,724,1024,44) [1: image=share.png] [2: image=star_unfav.png] [3: system=action]
    UINavigationBar (0,0,1024,44) "2 of 3"
    UIToolbar (0,704,1024,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), landscape);
}

// Six favourites: two rows of four columns, the last one half full. The grid lays itself out
// full screen: on a stack without a bar it reaches up under the status bar.
TEST_F(PhotoViewerDumpTest, FavouritesGrid) {
  auto grid = ShellServices::shared().thumbsViewController(pictures(6));
  auto root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  ShellServices::shared().navigationController = root;
  showRoot(root, CGRectMake(0, 0, 320, 480));
  root->pushViewController(grid, false);
  Driver::advance(1);
  test::runPendingWork();
  const char* golden = R"dump(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,-20,320,480)
      UITableView (0,0,320,480)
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
            TTThumbView (83,0,75,75)
            TTThumbView (162,0,75,75) [hidden]
            TTThumbView (241,0,75,75) [hidden]
    UINavigationBar (0,0,320,44) "图片收藏夹" [hidden]
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
}

}  // namespace
}  // namespace lumra
