#include <gtest/gtest.h>

#include <algorithm>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UITouch.h"
#include "share/CZSegmentControl.h"
#include "share/ShareCateViewController.h"
#include "tests/share/HotShareTestSupport.h"

namespace lumra::test {
namespace {

// Tells which segments it was told of.
struct SegmentLog : CZSegmentControlDelegate {
  void segmentedChanged(std::size_t index) override { told.push_back(index); }
  std::vector<std::size_t> told;
};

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
  EXPECT_EQ(CZSegmentControl::segmentIndexAt(1000, 320, 2), 1u);
  EXPECT_EQ(CZSegmentControl::segmentIndexAt(-5, 320, 2), 0u);
}

TEST(CZSegmentControlTest, InsertRemoveAndImageSettersLeaveTheFirstSegmentAlone) {
  std::shared_ptr<CZSegmentControl> control = twoSegments();
  control->normalImageItems = {UIImage::imageWithNameSize("a", {160, 44}),
                               UIImage::imageWithNameSize("b", {160, 44})};
  auto titles = [&] { return control->visibleTexts(); };
  control->insertSegmentWithTitle("x", 0, false);
  control->insertSegmentWithTitle("y", 2, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "分类"}));
  control->insertSegmentWithTitle("中", 1, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "中", "分类"}));
  control->removeSegmentAtIndex(0, false);
  EXPECT_EQ(control->numberOfSegments(), 3u);
  control->removeSegmentAtIndex(1, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"热门推荐", "分类"}));
  // The platform's segments stay in step with the drawn ones.
  EXPECT_EQ(control->UISegmentedControl::numberOfSegments(), 2u);
  control->setNormalImage(UIImage::imageWithNameSize("c", {160, 44}), 0);
  control->setNormalImage(UIImage::imageWithNameSize("d", {160, 44}), 1);
  EXPECT_EQ(control->normalImageItems[0]->name, "a");
  EXPECT_EQ(control->normalImageItems[1]->name, "d");
  // Titles may be replaced at any index.
  control->setTitle("热门", 0);
  EXPECT_EQ(titles().front(), "热门");
}

using ShareListTest = HotShareTest;

TEST_F(ShareListTest, TheSegmentsSwapTheHotListAndTheCategoryPage) {
  showHotTab();
  std::shared_ptr<UIView> hot = hotList()->view();
  std::shared_ptr<UIView> cate = shareList->shareCateViewController()->view();
  EXPECT_EQ(hot->superview(), shareList->view().get());
  EXPECT_FALSE(cate->superview());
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
  EXPECT_EQ(usage->events(),
            (std::vector<std::string>{"hot_share_category=-", "hot_share_recommend=-"}));
}

TEST_F(ShareListTest, LeavingTheTabRecordsTheTimeOnScreenOncePerAppearance) {
  showHotTab();
  shell->setSelectedIndex(0);
  runPendingWork();
  ASSERT_TRUE(runUntil([&] { return !usage->events().empty(); }, 30));
  std::vector<std::string> names = usage->names();
  EXPECT_EQ(names, (std::vector<std::string>{"hot_share_view_duration"}));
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
  list->searchDisplayController->setActive(true, false);
  auto category = std::make_shared<HotFileListViewController>();
  category->setShareListViewController(shareList.get());
  category->cateID = "3";
  stack()->pushViewController(category, false);
  runPendingWork();
  usage->clear();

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
