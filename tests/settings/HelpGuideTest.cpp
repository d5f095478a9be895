/*
 * Checks the help guide and its dot control at three levels: the guide's pure functions, the page
 * control alone, and the whole guide presented over a signed-in shell whose disk service answers
 * the status calls. The first level covers which page a scroll offset lands on and which call and
 * picture a version posts. The screen tests page through the guide with real drags, tap the tick
 * box and the start button, and read the screen dump to find each page's picture and where the
 * buttons stand. A settings override is set and cleared inside the test that needs it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"
#include "settings/DDPageControl.h"
#include "settings/GuideContentController.h"
#include "settings/HelpGuideController.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/ScreenDumpCheck.h"

namespace lumra::test {
namespace {

// An offset at or past half a page width counts as the next page: with width 320, 159 stays on
// page 0 and 160 gives page 1. A negative offset is not held at the first page: -200 gives -1.
TEST(HelpGuidePagesTest, OffsetGivesThePageWhoseHalfItIsPast) {
  const std::pair<CGFloat, int> cases[] = {{0, 0},   {159, 0}, {160, 1}, {320, 1},
                                           {479, 1}, {480, 2}, {640, 2}, {-200, -1}};
  for (const auto& [offset, page] : cases) {
    EXPECT_EQ(HelpGuideController::pageForOffset(offset, 320), page) << "offset " << offset;
  }
}

TEST(HelpGuideStatusTest, VersionChoosesTheCallAndPicture) {
  // The link comes from this override, so every expected status text below ends with it.
  Settings::setOverride(kGuideDownloadLinkSetting.name, "https://t.example/dl");
  // 2.4.0 shares the picture of 2.3.1 rather than getting one named after itself. 2.3.2 and 2.10.0
  // take the update call and carry no picture.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"2.2.0", LumraApiMurmoStatusesUpload, "4.png"},
      {"2.3.0", LumraApiMurmoStatusesUpload, "5.png"},
      {"2.3.1", LumraApiMurmoStatusesUpload, "ios2.3.1.png"},
      {"2.3.4", LumraApiMurmoStatusesUpload, "ios2.3.4.png"},
      {"2.3.5", LumraApiMurmoStatusesUpload, "ios2.3.5.png"},
      {"2.4.0", LumraApiMurmoStatusesUpload, "ios2.3.1.png"},
      {"2.3.2", LumraApiMurmoStatusesUpdate, nullptr},
      {"2.10.0", LumraApiMurmoStatusesUpdate, nullptr},
  };
  for (const auto& [version, api, picture] : cases) {
    SCOPED_TRACE(version);
    HelpGuideController::StatusPost post = HelpGuideController::statusForVersion(version);
    EXPECT_EQ(post.apiName, api);
    // A pic_name key is present exactly when the case names a picture, so the update call must
    // send none.
    EXPECT_EQ(post.params.contains("pic_name"), picture != nullptr);
    if (picture) {
      EXPECT_EQ(post.params["pic_name"], picture);
    }
    // The text is the same for both calls; only the version inside it changes.
    EXPECT_EQ(post.params["status"],
              std::string("我刚更新了#LumraiOS客户端#") + version +
                  "版，Murmo用户现在可以一键登录Lumra，切换账号更方便，"
                  "Murmo控们速速来升级吧！[鼓掌] 更新地址：https://t.example/dl");
  }
  Settings::clearOverrides();
}

class DDPageControlTest : public UIKitTest {};

TEST_F(DDPageControlTest, SizeFollowsPagesDiameterAndSpacing) {
  DDPageControl control;
  // The width counts every dot's diameter, each gap between dots and 44 more. Five pages with the
  // defaults give 5·4 + 4·12 + 44 = 112.
  control.setNumberOfPages(5);
  // Unset diameter and spacing count as 4 and 12.
  EXPECT_EQ(control.bounds().size.width, 5 * 4 + 4 * 12 + 44);
  EXPECT_EQ(control.bounds().size.height, 44);
  control.setIndicatorDiameter(6);
  control.setIndicatorSpace(9);
  EXPECT_EQ(control.bounds().size.width, 5 * 6 + 4 * 9 + 44);
  // The height grows with the diameter only once 44 no longer holds the dots: a diameter of 50
  // gives 54.
  control.setIndicatorDiameter(50);
  EXPECT_EQ(control.bounds().size.height, 54);
  // A frame keeps its origin and takes the control's own size.
  control.setFrame(CGRectMake(7, 8, 1, 1));
  EXPECT_EQ(control.frame().origin.x, 7);
  EXPECT_EQ(control.frame().origin.y, 8);
  // The size comes from the last diameter and spacing, 5·50 + 4·9 + 44 = 330, not from the 1×1
  // asked for.
  EXPECT_EQ(control.frame().size.width, 5 * 50 + 4 * 9 + 44);
}

TEST_F(DDPageControlTest, PagesAreClampedAndASinglePageMayHide) {
  DDPageControl control;
  control.setNumberOfPages(3);
  // Page 7 of three is held to the last page, 2, and a negative page to 0.
  control.setCurrentPage(7);
  EXPECT_EQ(control.currentPage(), 2);
  control.setCurrentPage(-3);
  EXPECT_EQ(control.currentPage(), 0);
  control.setCurrentPage(2);
  // Shrinking the count pulls the current page down with it.
  control.setNumberOfPages(1);
  EXPECT_EQ(control.currentPage(), 0);
  // A negative count becomes 0, and the current page stays 0 rather than going to -1.
  control.setNumberOfPages(-4);
  EXPECT_EQ(control.numberOfPages(), 0);
  EXPECT_EQ(control.currentPage(), 0);

  // With zero pages this already hides, so none counts as a single page. It shows again at two
  // pages and hides at one.
  control.setHidesForSinglePage(true);
  EXPECT_TRUE(control.hidden);
  control.setNumberOfPages(2);
  EXPECT_FALSE(control.hidden);
  control.setNumberOfPages(1);
  EXPECT_TRUE(control.hidden);
}

TEST_F(DDPageControlTest, TouchHalvesTurnOnePageAndAlwaysTell) {
  // The virtual clock lets Driver::advance space the taps apart without real waiting.
  ScopedVirtualClock clock;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  auto control = DDPageControl::initWithType(1);
  control->setNumberOfPages(3);
  // The zero size is replaced by the control's own size, so the right-hand point below is measured
  // from the bounds it takes.
  control->setFrame(CGRectMake(100, 100, 0, 0));
  window->addSubview(control);
  int changes = 0;
  control->addTarget(
      this, [&changes](UIControl&) { ++changes; }, UIControlEventValueChanged);
  const CGPoint left{2, 10};
  // Two points in from each edge: a tap on the left half goes back a page and one on the right
  // half goes forward.
  const CGPoint right{control->bounds().size.width - 2, 10};

  ASSERT_TRUE(Driver::tapAt(control, left));
  EXPECT_EQ(control->currentPage(), 0);
  EXPECT_EQ(changes, 1) << "a touch that does not turn the page still tells";
  // The third tap on the right stays on page 2, the last of three, yet still tells the target.
  for (int expected : {1, 2, 2}) {
    Driver::advance(1);  // separate taps, not a double tap
    ASSERT_TRUE(Driver::tapAt(control, right));
    EXPECT_EQ(control->currentPage(), expected);
  }
  // Four taps, four changes, though two of them moved nothing.
  EXPECT_EQ(changes, 4);
  Driver::advance(1);
  ASSERT_TRUE(Driver::tapAt(control, left));
  EXPECT_EQ(control->currentPage(), 1);
}

// The guide shown over a signed-in shell, with the disk service answering its status calls.
class HelpGuideScreenTest : public SignedInSettingsTest {
 protected:
  void SetUp() override {
    SignedInSettingsTest::SetUp();
    AppDelegate::sharedAppDelegate().globalEngine = std::make_unique<LumraEngine>();
    showInWindow(root, UIScreen::mainScreen()->bounds());
  }
  void TearDown() override {
    guide.reset();
    SignedInSettingsTest::TearDown();
  }

  // Presents the guide without animation and lets pending work run, so its first pages are loaded
  // when this returns.
  void present() {
    guide = std::make_shared<HelpGuideController>();
    root->presentViewController(guide, false);
    runPendingWork();
  }
  // Two drags of a page width to the left, as a finger pages through.
  void goToLastPage() {
    for (int page : {1, 2}) {
      const CGFloat width = guide->scrollView->frame().size.width;
      ASSERT_TRUE(Driver::drag(guide->scrollView, {-width, 0}, 0.5));
      // After the nth drag the scroll must come to rest at exactly n page widths. Waiting on that
      // lets the paging animation finish before the page control is read.
      ASSERT_TRUE(runUntil([&] { return guide->scrollView->contentOffset().x == width * page; }))
          << "offset " << guide->scrollView->contentOffset().x;
      EXPECT_EQ(guide->pageControl->currentPage(), page);
      EXPECT_TRUE(guide->viewControllers[page]);
      if (page == 1) {
        EXPECT_TRUE(guide->viewControllers[2]) << "the next page loads ahead";
      }
    }
  }
  // Both endpoints are counted, since which one the guide calls depends on the version.
  std::uint64_t statusCalls() const {
    return service.requestsServed("/murmo/statuses/upload") +
           service.requestsServed("/murmo/statuses/update");
  }

  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<HelpGuideController> guide;
};

TEST_F(HelpGuideScreenTest, StartPostsTheVersionUnlessUnticked) {
  present();
  EXPECT_TRUE(guide->viewControllers[0]);
  EXPECT_TRUE(guide->viewControllers[1]);
  EXPECT_FALSE(guide->viewControllers[2]);
  goToLastPage();
  // Tapping the tick box unticks it, which drops the flag that decides whether the start button
  // posts.
  ASSERT_TRUE(Driver::tap(guide->murmoBtn));
  EXPECT_FALSE(guide->sendMurmoFlag);
  ASSERT_TRUE(Driver::tap(guide->endBtn));
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  // Here runUntil is expected to time out: half a second passes with no request to either status
  // endpoint.
  EXPECT_FALSE(runUntil([&] { return statusCalls() > 0; }, 0.5)) << "an unticked box sent a status";

  // The box starts ticked again; the bundle's version 2.3.0 posts with its picture.
  present();
  EXPECT_TRUE(guide->sendMurmoFlag);
  goToLastPage();
  ASSERT_TRUE(Driver::tap(guide->endBtn));
  // The disk service records picture statuses per user, and 10001 is the user the shell signed in.
  ASSERT_TRUE(runUntil([&] { return !contacts->pictureStatuses("10001").empty(); }));
  const Value::Dictionary post = contacts->pictureStatuses("10001").front();
  EXPECT_EQ(post["pic_name"].stringValue(), "5.png");
  EXPECT_NE(post["status"].stringValue().find("#LumraiOS客户端#2.3.0版"), std::string::npos);
  // One tap of start gives exactly one status request across both endpoints.
  EXPECT_EQ(statusCalls(), 1u);
}

bool Inside(CGRect outer, CGRect inner) {
  // Edges count as inside, so a rect equal to the outer one passes.
  return CGRectGetMinX(inner) >= CGRectGetMinX(outer) &&
         CGRectGetMinY(inner) >= CGRectGetMinY(outer) &&
         CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
         CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
}

// Where a page's picture lies on the screen: drawn unscaled in the middle of its page.
CGRect PictureOnScreen(const GuideContentController& page) {
  // The view's bounds are converted to window coordinates by passing no target view. The image's
  // own size is then centred on them, so the result is where the unscaled picture lies even when
  // the view is larger.
  const UIImageView& view = *page.imageView;
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  const CGSize size = view.image->size;
  return CGRectMake(CGRectGetMidX(frame) - size.width / 2, CGRectGetMidY(frame) - size.height / 2,
                    size.width, size.height);
}

TEST_F(HelpGuideScreenTest, EachPageShowsItsPictureWithTheStartOnTheLastOne) {
  struct Device {
    const char* name;
    UIUserInterfaceIdiom idiom;
    CGRect screen;
    const char* suffix;  // of the pictures drawn for the screen's height
    CGFloat pictureHeight;
  };
  // The taller phone gets the -568h pictures, 320 by 568. The tablet shows the phone pictures, 320
  // by 480.
  const Device devices[] = {
      {"phone", UIUserInterfaceIdiomPhone, CGRectMake(0, 0, 320, 480), "", 480},
      {"taller phone", UIUserInterfaceIdiomPhone, CGRectMake(0, 0, 320, 568), "-568h", 568},
      {"tablet", UIUserInterfaceIdiomPad, CGRectMake(0, 0, 768, 1024), "", 480},
  };
  for (const Device& device : devices) {
    SCOPED_TRACE(device.name);
    UIDevice::currentDevice().setUserInterfaceIdiom(device.idiom);
    UIScreen::mainScreen()->setBounds(device.screen);
    root = std::make_shared<UIViewController>();
    showInWindow(root, device.screen);
    present();
    goToLastPage();
    const std::string dump = Driver::dump();
    // Page n shows help_guide_n plus the device's suffix, counting from 1.
    for (int page = 0; page < HelpGuideController::kPages; ++page) {
      const std::string name = "help_guide_" + std::to_string(page + 1) + device.suffix + ".png";
      EXPECT_EQ(test::FindScreenView(dump, "UIImageView", "[image=" + name + "]").className,
                "UIImageView")
          << name << " is not shown:\n"
          << dump;
      const std::shared_ptr<UIImage> picture = guide->viewControllers[page]->imageView->image;
      ASSERT_TRUE(picture) << name;
      EXPECT_EQ(picture->size, CGSizeMake(320, device.pictureHeight)) << name;
    }
    // The page in view: its picture in the middle of the screen, the start button and the tick
    // box on it, both inside the screen.
    const CGRect picture = PictureOnScreen(*guide->viewControllers[2]);
    // Only the horizontal middle is checked; the vertical place is left to the Inside checks
    // below.
    EXPECT_EQ(CGRectGetMidX(picture), CGRectGetMidX(device.screen));
    for (const auto& button : {guide->endBtn, guide->murmoBtn}) {
      const CGRect frame = button->convertRectToView(button->bounds(), nullptr);
      EXPECT_TRUE(Inside(picture, frame)) << frame.origin.x << "," << frame.origin.y;
      EXPECT_TRUE(Inside(device.screen, frame)) << frame.origin.x << "," << frame.origin.y;
    }
    EXPECT_EQ(test::FindScreenView(dump, "UIButton", "[background=goAtOnce.png]").className,
              "UIButton")
        << dump;
    // The dots' control is taller than its dots, which stand just above the screen's bottom.
    EXPECT_EQ(test::ScreenFaults(dump, true, {"DDPageControl"}), std::vector<std::string>{});
    // The guide is dismissed before the next device replaces the root and screen.
    root->dismissViewControllerAnimated(false);
    runPendingWork();
  }
}

TEST_F(HelpGuideScreenTest, APictureTheBundleLacksLeavesItsPageBlank) {
  // The temporary bundle holds only the first picture, while its list names three. The second name
  // is never drawn, and the third is listed but not copied.
  test::TempDir bundle;
  const std::optional<std::string> first =
      NSBundle::mainBundle()->pathForResource("help_guide_1", "png");
  ASSERT_TRUE(first);
  std::filesystem::copy_file(*first, bundle.file("help_guide_1.png"));
  std::string list = "<plist><array>";
  for (const char* name : {"help_guide_1.png", "not_drawn.png", "help_guide_3.png"}) {
    list += std::string("<dict><key>imageKey</key><string>") + name + "</string></dict>";
  }
  list += "</array></plist>";
  ASSERT_TRUE(DataWriteToFile(DataFromString(list), bundle.file("Help_Guide.plist"), false));
  // The bundle path override points the guide at the temporary folder for both its list and its
  // pictures.
  Settings::setOverride(kBundlePath.name, bundle.path());
  present();
  goToLastPage();
  const std::string dump = Driver::dump();
  // Cleared right after the dump, before any expectation can stop the test with the override still
  // set.
  Settings::clearOverride(kBundlePath.name);

  EXPECT_NE(dump.find("[image=help_guide_1.png]"), std::string::npos) << dump;
  for (int page : {1, 2}) {
    EXPECT_FALSE(guide->viewControllers[page]->imageView->image) << "page " << page;
  }
  // The missing names must not appear anywhere in the dump, so no view may claim a picture it
  // could not load.
  for (const char* name : {"not_drawn.png", "help_guide_3.png"}) {
    EXPECT_EQ(dump.find(name), std::string::npos) << name << " shows as if it were there:\n"
                                                  << dump;
  }
}

}  // namespace
}  // namespace lumra::test
