/*
 * Drives a photo viewer controller inside a window, using a virtual clock and a touch driver. It
 * checks the title and previous/next buttons for the centre index, and the delayed large-image
 * load timer as dragging and resting change it. It also checks how taps hide and show the bars,
 * and compares golden dumps of the view tree on a phone and on a tablet before and after rotation.
 */
#include <gtest/gtest.h>

#include "photoviewer/Photo.h"
#include "photoviewer/TTPhotoView.h"
#include "photoviewer/TTPhotoViewController.h"
#include "photoviewer/TTURLCache.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Photos with no address: pages show the placeholder and nothing is loaded.
std::vector<std::shared_ptr<TTPhoto>> Photos(int count) {
  // Each photo is 320 x 480 with the caption "p", which the dumps show as each page's label.
  std::vector<std::shared_ptr<TTPhoto>> photos;
  for (int i = 0; i < count; ++i) {
    photos.push_back(std::make_shared<Photo>("", "", CGSizeMake(320, 480), "p"));
  }
  return photos;
}

class TTPhotoViewControllerTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    // Clears touch state and the shared cache before each test so state left by another test
    // cannot leak in. The window matches the 320 x 480 phone screen.
    Driver::resetTouchesForTesting();
    TTURLCache::setSharedCache(nullptr);
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  }
  void TearDown() override {
    // Detaches the root controller first, so the window no longer refers to the viewer or
    // navigation controller when the resets drop the fixture's references.
    window->setRootViewController(nullptr);
    viewer.reset();
    navigation.reset();
    Driver::resetTouchesForTesting();
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }
  void show(int count, int index) {
    // The photos and index are set before the window loads the view. advance(0) runs the pending
    // work so the title, buttons and pages settle. Each call replaces the previous viewer.
    viewer = std::make_shared<TTPhotoViewController>();
    viewer->photos = Photos(count);
    viewer->centerPhotoIndex = index;
    navigation = std::make_shared<UINavigationController>(viewer);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    Driver::advance(0);
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<TTPhotoViewController> viewer;
  std::shared_ptr<UINavigationController> navigation;
};

TEST_F(TTPhotoViewControllerTest, TitleAndButtonsFollowTheCentre) {
  struct Case {
    int count, index;
    const char* title;
    bool previous, next, page;
  };
  // An empty list, or an index past the end (5 of 3), gives no title, no centre page and both
  // buttons disabled.
  const Case cases[] = {
      {1, 0, "1 of 1", false, false, true},  {10, 9, "10 of 10", true, false, true},
      {10, 0, "1 of 10", false, true, true}, {0, 0, "", false, false, false},
      {3, 5, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " photos at " << c.index);
    show(c.count, c.index);
    EXPECT_EQ(viewer->title(), c.title);
    EXPECT_EQ(viewer->previousButton()->enabled, c.previous);
    EXPECT_EQ(viewer->nextButton()->enabled, c.next);
    EXPECT_EQ(viewer->scrollView()->centerPage() != nullptr, c.page);
    // A move outside the list is ignored.
    viewer->moveToPhotoAtIndex(c.count + 3, false);
    EXPECT_EQ(viewer->centerPhotoIndex, c.index);
  }
}

TEST_F(TTPhotoViewControllerTest, TheLargeLoadWaitsLessOnceTheRowRests) {
  show(3, 0);
  // No large load is pending on first display. Moving to the next photo schedules one after 0.5 s.
  EXPECT_EQ(viewer->imageLoadTimerInterval(), std::nullopt);
  viewer->nextAction();
  Driver::advance(0);
  EXPECT_EQ(viewer->centerPhotoIndex, 1);
  EXPECT_EQ(viewer->title(), "2 of 3");
  EXPECT_EQ(viewer->imageLoadTimerInterval(), 0.5);

  // A 100 point leftward swipe in 3 steps over 0.066 s cancels the timer. After 0.41 s the row
  // rests on index 2 and the wait is shorter, 0.25 s, and the load then fires.
  Driver::swipe(viewer->scrollView(), {200, 240}, {100, 240}, 0.066, 3);
  EXPECT_EQ(viewer->imageLoadTimerInterval(), std::nullopt) << "a drag cancels it";
  Driver::advance(0.41);
  EXPECT_EQ(viewer->centerPhotoIndex, 2);
  EXPECT_EQ(viewer->imageLoadTimerInterval(), 0.25);
  Driver::advance(0.25);
  EXPECT_EQ(viewer->imageLoadTimerInterval(), std::nullopt);
}

TEST_F(TTPhotoViewControllerTest, TapsHideTheBarsSlowlyAndShowThemAtOnce) {
  show(3, 1);
  UIApplication& app = UIApplication::sharedApplication();
  Driver::tapAt(viewer->scrollView(), {160, 240});
  // Hiding is staged: the toolbar fades within 0.21 s, but the status and navigation bars go only
  // after another 0.3 s.
  Driver::advance(0.21);
  EXPECT_EQ(viewer->toolbar()->alpha(), 0);
  EXPECT_FALSE(app.statusBarHidden());
  Driver::advance(0.3);
  EXPECT_TRUE(app.statusBarHidden());
  EXPECT_TRUE(navigation->navigationBarHidden());

  Driver::advance(0.5);
  // A second tap shows every bar within the same 0.21 s.
  Driver::tapAt(viewer->scrollView(), {160, 240});
  Driver::advance(0.21);
  EXPECT_EQ(viewer->toolbar()->alpha(), 1);
  EXPECT_FALSE(app.statusBarHidden());
  EXPECT_FALSE(navigation->navigationBarHidden());

  // Leaving with the bars hidden brings them back.
  viewer->showBars(false, false);
  EXPECT_TRUE(app.statusBarHidden());
  // Disappearing restores the status bar and the toolbar's alpha.
  viewer->viewWillDisappear(false);
  EXPECT_FALSE(app.statusBarHidden());
  EXPECT_EQ(viewer->toolbar()->alpha(), 1);
}

// The screen trees a user sees: a phone in portrait, a tablet turned both ways.
class TTPhotoViewerDumpTest : public TTPhotoViewControllerTest {
 protected:
  // The viewer is the window's root with no navigation controller, so the dump shows no navigation
  // bar.
  std::string showAlone(int count, int index) {
    viewer = std::make_shared<TTPhotoViewController>();
    viewer->photos = Photos(count);
    viewer->centerPhotoIndex = index;
    window->setRootViewController(viewer);
    window->makeKeyAndVisible();
    Driver::advance(0);
    return Driver::dump();
  }
};

TEST_F(TTPhotoViewerDumpTest, Phone) {
  // Pages sit 360 apart (320 + 40), listed centre, previous, next. A 320 x 480 photo fitted to 460
  // high is 306.667 wide at x = (320 - 306.667) / 2 = 6.667. The toolbar sits at 460 - 44 = 416.
  const char* golden = R"dump(== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,0,320,460)
      TTScrollView (0,0,320,460)
        TTPhotoView (6.66667,0,306.667,460)
          UILabel (-6.66667,391,320,24.4) "p"
        TTPhotoView (-353.333,0,306.667,460)
          UILabel (-6.66667,391,320,24.4) "p"
        TTPhotoView (366.667,0,306.667,460)
          UILabel (-6.66667,391,320,24.4) "p"
      UIToolbar (0,416,320,44) [1: image=bundle://previousIcon.png] [2: image=bundle://nextIcon.png]
)dump";
  EXPECT_EQ(showAlone(3, 1), golden);
}

TEST_F(TTPhotoViewerDumpTest, TabletBothWays) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  window->setFrame(CGRectMake(0, 0, 768, 1024));
  // Page width 1004 × 320 / 480 = 669.333 at x = 49.333. The next page is 768 + 40 later. At index
  // 0 there is no previous page, and its button is disabled.
  const char* portrait = R"dump(== key window ==
UIWindow (0,0,768,1024)
  UIView (0,20,768,1004)
    UIView (0,0,768,1004)
      TTScrollView (0,0,768,1004)
        TTPhotoView (49.3333,0,669.333,1004)
          UILabel (-49.3333,935,768,24.4) "p"
        TTPhotoView (857.333,0,669.333,1004)
          UILabel (-49.3333,935,768,24.4) "p"
      UIToolbar (0,960,768,44) [1: image=bundle://previousIcon.png, disabled] [2: image=bundle://nextIcon.png]
)dump";
  EXPECT_EQ(showAlone(2, 0), portrait);
  // Rotating to orientation 3 then advancing 0.3 s lets the layout settle. Pages are now 748 × 2 /
  // 3 = 498.667 wide and 1064 apart, and the toolbar stays 44 high.
  ASSERT_TRUE(Driver::rotate(3));
  Driver::advance(0.3);
  const char* landscape = R"dump(== key window ==
UIWindow (0,0,1024,768)
  UIView (0,20,1024,748)
    UIView (0,0,1024,748)
      TTScrollView (0,0,1024,748)
        TTPhotoView (262.667,0,498.667,748)
          UILabel (-262.667,679,1024,24.4) "p"
        TTPhotoView (1326.67,0,498.667,748)
          UILabel (-262.667,679,1024,24.4) "p"
      UIToolbar (0,704,1024,44) [1: image=bundle://previousIcon.png, disabled] [2: image=bundle://nextIcon.png]
)dump";
  EXPECT_EQ(Driver::dump(), landscape);
}

}  // namespace
}  // namespace lumra
