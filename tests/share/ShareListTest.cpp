/*
 * Tests the two-segment control on its own, then the hot-share list screen built on it. The
 * control tests cover touch hit-testing and its delegate calls, the guards on inserting, removing
 * and setting images, and the pixels of the gradient style drawn into a 320 x 44 bitmap. The
 * screen tests check that the segments swap the hot list and the category page under a 44-point
 * bar, each switch recording a usage event. They also cover time-on-screen being recorded once per
 * appearance, and the tab reset that restores the hot list, ends its search and pops the stack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/CoreGraphics/CGImage.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UITouch.h"
#include "share/CZSegmentControl.h"
#include "share/ShareCateViewController.h"
#include "tests/share/HotShareTestSupport.h"

namespace lumra::test {
namespace {

// Tells which segments it was told of.
struct SegmentLog : CZSegmentControlDelegate {
  // Keeps every index told, in order, repeats included.
  void segmentedChanged(std::size_t index) override { told.push_back(index); }
  std::vector<std::size_t> told;
};

// Two 160-point segments on a 320 x 44 control, the first selected.
std::shared_ptr<CZSegmentControl> twoSegments() {
  auto control = std::make_shared<CZSegmentControl>(
      std::vector<CZSegmentControl::Item>{std::string("热门推荐"), std::string("分类")},
      CZSegmentControl::kImageType);
  control->setFrame(CGRectMake(0, 0, 320, 44));
  control->selectedSegmentIndex = 0;
  return control;
}

TEST(CZSegmentControlTest, ATouchSelectsTheSegmentUnderItAndTellsTheDelegateEveryTime) {
  std::shared_ptr<CZSegmentControl> control = twoSegments();
  SegmentLog log;
  control->delegate = &log;
  struct Case {
    double x;
    long selected;
  };
  // The right edge belongs to the last segment.
  for (const Case& c : {Case{159, 0}, Case{160, 1}, Case{320, 1}, Case{0, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.x);
    auto finger = std::make_shared<UITouch>(control, CGPoint{static_cast<CGFloat>(c.x), 22});
    control->touchesBegan({finger});
    EXPECT_EQ(control->selectedSegmentIndex, c.selected);
    EXPECT_EQ(log.told.back(), static_cast<std::size_t>(c.selected));
  }
  // The segment already selected is told again too.
  EXPECT_EQ(log.told, (std::vector<std::size_t>{0, 1, 1, 0, 0}));
  // Out-of-range positions clamp: 1000 past a 320 width gives the last index 1, and -5 gives 0.
  EXPECT_EQ(CZSegmentControl::segmentIndexAt(1000, 320, 2), 1u);
  EXPECT_EQ(CZSegmentControl::segmentIndexAt(-5, 320, 2), 0u);
}

TEST(CZSegmentControlTest, InsertRemoveAndImageSettersLeaveTheFirstSegmentAlone) {
  std::shared_ptr<CZSegmentControl> control = twoSegments();
  control->normalImageItems = {UIImage::imageWithNameSize("a", {160, 44}),
                               UIImage::imageWithNameSize("b", {160, 44})};
  auto titles = [&] { return control->visibleTexts(); };
  // Inserting at index 0 or at the end (2) changes nothing; only the inner index 1 inserts.
  control->insertSegmentWithTitle("x", 0, false);
  control->insertSegmentWithTitle("y", 2, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "分类"}));
  control->insertSegmentWithTitle("中", 1, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "中", "分类"}));
  // Removing index 0 is refused, so three segments remain.
  control->removeSegmentAtIndex(0, false);
  EXPECT_EQ(control->numberOfSegments(), 3u);
  control->removeSegmentAtIndex(1, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "分类"}));
  // The platform's segments stay in step with the drawn ones.
  EXPECT_EQ(control->UISegmentedControl::numberOfSegments(), 2u);
  // Setting the image at index 0 is ignored; index 1 replaces "b" with "d".
  control->setNormalImage(UIImage::imageWithNameSize("c", {160, 44}), 0);
  control->setNormalImage(UIImage::imageWithNameSize("d", {160, 44}), 1);
  EXPECT_EQ(control->normalImageItems[0]->name, "a");
  EXPECT_EQ(control->normalImageItems[1]->name, "d");
  // Titles may be replaced at any index.
  control->setTitle("热门", 0);
  EXPECT_EQ(titles().front(), "热门");
}

// The gradient style, drawn into a bitmap: the bar shades from white to grey inside its rounded
// outline, and the selected segment from the segment colour to a lighter one.
TEST(CZSegmentControlTest, TheGradientStyleShadesTheBarAndTheSelectedSegment) {
  struct Case {
    std::optional<UIColor> tint;
    int red, green, blue;
  };
  // With no tint the default colour is 55,111,214; the second case's tint 0.2,0.4,0.2 times 255
  // gives 51,102,51.
  const Case cases[] = {{std::nullopt, 55, 111, 214},
                        {UIColor::colorWithRedGreenBlueAlpha(0.2, 0.4, 0.2, 1), 51, 102, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.red);
    std::shared_ptr<CZSegmentControl> control = twoSegments();
    control->setSegmentedType(CZSegmentControl::kGradientType);
    control->tintColor = c.tint;
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(320, 44), false, 1);
    control->drawRect(control->bounds());
    CGImageRef image = UIGraphicsGetImageFromCurrentImageContext()->CGImage();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(image);
    auto near = [&](std::size_t x, std::size_t y, double r, double g, double b) {
      const std::uint8_t* p = image->pixel(x, y);
      // A tolerance of 6 per channel allows for rounding, and alpha must be fully opaque.
      return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6 &&
             p[3] == 255;
    };
    // Outside the rounded corner nothing is painted.
    EXPECT_EQ(image->pixel(0, 0)[3], 0);
    // The unselected segment: white at the top, 0.784 grey at the bottom.
    const double grey = 255 * (1 - 0.216 * 40.5 / 44);
    EXPECT_TRUE(near(240, 4, 255 * (1 - 0.216 * 4.5 / 44), 255 * (1 - 0.216 * 4.5 / 44),
                     255 * (1 - 0.216 * 4.5 / 44)));
    EXPECT_TRUE(near(240, 40, grey, grey, grey));
    // The selected one: the segment colour at the top, 1.25 times at three quarters of the
    // upper half's gradient, and 1.22 times where the lower half starts.
    const double f4 = 1 + 0.25 * (4.5 / 44) / 0.75;
    EXPECT_TRUE(near(80, 4, c.red * f4, c.green * f4, std::min(255.0, c.blue * f4)));
    // Row 22's centre lies 0.5 into the 22-point lower half, giving a factor of about 1.227; 214 *
    // 1.227 exceeds 255 and is capped.
    const double f22 = 1.22 * (1 + 0.25 * 0.5 / 22);
    EXPECT_TRUE(near(80, 22, std::min(255.0, c.red * f22), std::min(255.0, c.green * f22),
                     std::min(255.0, c.blue * f22)));
  }
}

using ShareListTest = HotShareTest;

TEST_F(ShareListTest, TheSegmentsSwapTheHotListAndTheCategoryPage) {
  showHotTab();
  std::shared_ptr<UIView> hot = hotList()->view();
  std::shared_ptr<UIView> cate = shareList->shareCateViewController()->view();
  EXPECT_EQ(hot->superview(), shareList->view().get());
  EXPECT_FALSE(cate->superview());
  // The hot list fills the view below the 44-point segment bar.
  EXPECT_EQ(hot->frame(), CGRectMake(0, 44, shareList->view()->bounds().size.width,
                                     shareList->view()->bounds().size.height - 44));

  ASSERT_TRUE(Driver::tapText("分类"));
  EXPECT_EQ(shareList->segmentedControl->selectedSegmentIndex, 1);
  EXPECT_FALSE(hot->superview());
  EXPECT_EQ(cate->superview(), shareList->view().get());
  EXPECT_EQ(cate->frame(), hot->frame());
  ASSERT_TRUE(Driver::tapText("热门推荐"));
  EXPECT_EQ(hot->superview(), shareList->view().get());
  EXPECT_FALSE(cate->superview());
  // Each switch records one usage event, valued "-".
  EXPECT_EQ(usage->events(),
            (std::vector<std::string>{"hot_share_category=-", "hot_share_recommend=-"}));
}

TEST_F(ShareListTest, LeavingTheTabRecordsTheTimeOnScreenOncePerAppearance) {
  showHotTab();
  // Leaving the tab ends the appearance; the record may come late, hence the 30-second wait.
  shell->setSelectedIndex(0);
  runPendingWork();
  ASSERT_TRUE(runUntil([&] { return !usage->events().empty(); }, 30));
  std::vector<std::string> names = usage->names();
  EXPECT_EQ(names, (std::vector<std::string>{"hot_share_view_duration"}));
  // The timer is reset to 0 once its time is recorded.
  EXPECT_EQ(shareList->timePassedMs, 0);
  // A second disappearance without an appearance records nothing.
  shareList->viewDidDisappear(false);
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(usage->names().size(), 1u);
  // Back on the tab and away again: one more.
  shell->setSelectedIndex(3);
  runPendingWork();
  shell->setSelectedIndex(0);
  runPendingWork();
  ASSERT_TRUE(runUntil([&] { return usage->names().size() == 2; }, 30));
}

TEST_F(ShareListTest, TheTabResetBringsBackTheHotListAndEndsItsSearch) {
  showHotTab();
  std::shared_ptr<HotFileListViewController> list = hotList();
  ASSERT_TRUE(Driver::tapText("分类"));
  std::shared_ptr<ShareCateViewController> cate = shareList->shareCateViewController();
  // An active search and a pushed category list give the reset something to undo.
  list->searchDisplayController->setActive(true, false);
  auto category = std::make_shared<HotFileListViewController>();
  category->setShareListViewController(shareList.get());
  category->cateID = "3";
  stack()->pushViewController(category, false);
  runPendingWork();
  // Cleared so that only the events of the reset are counted.
  usage->clear();

  // The reset selects segment 0, puts the hot list back and removes the category page. It also
  // runs resetAHover() in the page, ends the search, pops to the screen and records one recommend
  // event.
  shell->emptyControllers();
  runPendingWork();
  EXPECT_EQ(shareList->segmentedControl->selectedSegmentIndex, 0);
  EXPECT_EQ(list->view()->superview(), shareList->view().get());
  EXPECT_FALSE(cate->view()->superview());
  EXPECT_EQ(cate->webView().evaluatedScripts().back(), "resetAHover();");
  EXPECT_FALSE(list->searchDisplayController->isActive());
  EXPECT_EQ(stack()->topViewController(), shareList);
  const std::vector<std::string> events = usage->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "hot_share_recommend=-"), 1);
}

}  // namespace
}  // namespace lumra::test
