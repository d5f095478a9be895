#include <gtest/gtest.h>

#include "browser/OpenFile.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTPhotoView.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "photoviewer/ThumbsViewController.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIToolbar.h"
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
    UINavigationBar (0,0,320,44) "Back" "图片收藏夹" [hidden]
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ(Driver::dump(), golden);
}

// The viewer as a tablet shows it: presented over the split view, as the browser opens a picture.
class PhotoViewerOnATabletTest : public PhotoViewerDumpTest {
 protected:
  void SetUp() override {
    PhotoViewerDumpTest::SetUp();
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
    auto detail = std::make_shared<DetailViewController>();
    split = std::make_shared<UISplitViewController>();
    split->setViewControllers(
        {std::make_shared<UINavigationController>(std::make_shared<UIViewController>()),
         std::make_shared<UINavigationController>(detail)});
    showRoot(split, CGRectMake(0, 0, 768, 1024));
    ShellServices::shared().detailViewController = detail;
    ShellServices::shared().splitViewController = split;
  }
  void TearDown() override {
    if (split) split->dismissModalViewControllerAnimated(false);
    split.reset();
    PhotoViewerDumpTest::TearDown();
  }

  // Opens the second of three pictures from the browser and lets its large picture load.
  std::shared_ptr<PhotoViewController> open() {
    auto files = pictures(3);
    for (const auto& file : files) file->fileExt = File::loadFileExt();
    auto viewer = std::dynamic_pointer_cast<PhotoViewController>(openFile(files[1], files));
    EXPECT_TRUE(viewer && split->presentedViewController());
    if (!viewer) return nullptr;
    Driver::advance(1);
    EXPECT_TRUE(test::runUntil([&] { return viewer->actionItem()->enabled; }));
    return viewer;
  }
  // The view's frame on the screen: a presented screen's root view stands outside the window,
  // placed on the screen by its own frame.
  static CGRect onScreen(const UIView& view) {
    const UIView* root = &view;
    while (root->superview()) root = root->superview();
    if (root == &view) return view.frame();
    CGRect shown = view.superview()->convertRectToView(view.frame(), nullptr);
    if (!dynamic_cast<const UIWindow*>(root)) {
      shown.origin.x += root->frame().origin.x;
      shown.origin.y += root->frame().origin.y;
    }
    return shown;
  }
  // The three pages in page order, the caption of each and the viewer's toolbar, on screen.
  struct Shown {
    std::vector<CGRect> pages, captions;
    CGRect toolbar;
  };
  static Shown shown(PhotoViewController& viewer) {
    Shown result;
    auto pages = viewer.scrollView()->visiblePages();
    for (const auto& [index, page] : pages) {
      result.pages.push_back(onScreen(*page));
      auto photoView = std::dynamic_pointer_cast<TTPhotoView>(page);
      const auto& caption = photoView ? photoView->captionLabel() : nullptr;
      result.captions.push_back(caption ? onScreen(*caption) : CGRectZero);
    }
    result.toolbar = onScreen(*viewer.toolbar());
    return result;
  }
  // The viewer's pages fill `screen` as the picture's shape allows, the neighbours one page and
  // the gap away, each caption across the screen above the toolbar at the bottom.
  static void expectLaidOut(PhotoViewController& viewer, CGRect screen, CGRect centre) {
    const Shown now = shown(viewer);
    ASSERT_EQ(now.pages.size(), 3u);
    const CGFloat step = screen.size.width + 40;
    auto beside = [&](CGFloat by) {
      return CGRectMake(centre.origin.x + by, centre.origin.y, centre.size.width,
                        centre.size.height);
    };
    EXPECT_EQ(now.pages[1], centre);
    EXPECT_EQ(now.pages[0], beside(-step));
    EXPECT_EQ(now.pages[2], beside(step));
    EXPECT_EQ(now.toolbar, CGRectMake(0, screen.size.height - 44, screen.size.width, 44));
    for (const CGRect& caption : now.captions) {
      EXPECT_EQ(caption.size.width, screen.size.width);
      EXPECT_GT(caption.size.height, 0);
      EXPECT_GE(CGRectGetMinY(caption), CGRectGetMinY(centre));
      EXPECT_LE(CGRectGetMaxY(caption), CGRectGetMinY(now.toolbar));
    }
  }

  std::shared_ptr<UISplitViewController> split;
};

// 400 x 300 pictures: across the whole width in portrait, the whole screen in landscape.
constexpr CGRect kPortraitPage = {{0, 224}, {768, 576}};
constexpr CGRect kLandscapePage = {{0, 0}, {1024, 768}};

TEST_F(PhotoViewerOnATabletTest, OpensLaidOutOverTheWholeScreen) {
  auto viewer = open();
  ASSERT_TRUE(viewer);
  // The presented stack starts below the status bar; the pages run up under it.
  EXPECT_EQ(onScreen(*split->presentedViewController()->view()), CGRectMake(0, 20, 768, 1004));
  expectLaidOut(*viewer, CGRectMake(0, 0, 768, 1024), kPortraitPage);
  // And it stays so.
  Driver::advance(10);
  expectLaidOut(*viewer, CGRectMake(0, 0, 768, 1024), kPortraitPage);
}

TEST_F(PhotoViewerOnATabletTest, ItsPagesFollowEachTurn) {
  auto viewer = open();
  ASSERT_TRUE(viewer);
  for (int orientation : {3, 1, 4}) {
    SCOPED_TRACE(orientation);
    ASSERT_TRUE(Driver::rotate(orientation));
    Driver::advance(0.3);
    const bool portrait = orientation == 1;
    const CGRect screen = portrait ? CGRectMake(0, 0, 768, 1024) : CGRectMake(0, 0, 1024, 768);
    EXPECT_EQ(window->frame(), screen);
    EXPECT_EQ(onScreen(*split->presentedViewController()->view()),
              CGRectMake(0, 20, CGRectGetWidth(screen), CGRectGetHeight(screen) - 20));
    expectLaidOut(*viewer, screen, portrait ? kPortraitPage : kLandscapePage);
  }
  // A swipe in landscape turns to the next picture, laid out as the first.
  ASSERT_TRUE(Driver::swipe(viewer->scrollView(), {900, 400}, {100, 400}));
  Driver::advance(1);
  EXPECT_EQ(viewer->centerPhotoIndex, 2);
  EXPECT_EQ(onScreen(*viewer->scrollView()->centerPage()), kLandscapePage);
}

}  // namespace
}  // namespace lumra
