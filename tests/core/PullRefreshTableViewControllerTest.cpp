/*
 * Tests the pull-to-refresh header of PullRefreshTableViewController: its layout above the first
 * row, the 52-point pull that arms the arrow and refreshes on release, the inset that keeps the
 * header shown while loading, and the reset after stopLoading. The reset waits for the header's
 * animation to end on a virtual clock. The fixture makes a counting subclass the root of a 320×480
 * key window, so its table has real geometry for drags.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <vector>

#include "core/PullRefreshTableViewController.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Counts refresh calls instead of loading. startLoadingWithRefresh reaches it, but plain
// startLoading does not.
class CountingList : public PullRefreshTableViewController {
 public:
  void refresh() override { ++refreshes; }
  int refreshes = 0;
};

class PullRefreshTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    list = std::make_shared<CountingList>();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->setRootViewController(list);
    window->makeKeyAndVisible();
    table = list->tableView();
  }
  // Moves the clock just past the end of the header's animation (sums of decimal fractions on
  // the clock can fall a hair short of the exact end).
  void passAnimation() { clock.advance(PullRefreshTableViewController::kAnimationDuration + 1e-3); }
  // Reads the rotation about z from the arrow layer's transform: 0 at rest, π in magnitude once
  // the pull passes the threshold.
  CGFloat arrowAngle() const {
    return CATransform3DRotationAngleAboutZ(list->refreshArrow->layer().transform);
  }

  test::ScopedVirtualClock clock;
  std::shared_ptr<CountingList> list;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UITableView> table;
};

TEST_F(PullRefreshTest, HeaderSitsAboveTheFirstRow) {
  ASSERT_TRUE(list->refreshHeaderView);
  EXPECT_EQ(list->refreshHeaderView->superview(), table.get());
  // Placed at y -52 with height 52, so the header ends exactly at the table's top and is only seen
  // when the table is pulled down.
  EXPECT_EQ(list->refreshHeaderView->frame(), CGRectMake(0, -52, 320, 52));
  EXPECT_EQ(list->refreshHeaderView->subviews().size(), 4u);
  EXPECT_EQ(list->refreshArrow->frame(), CGRectMake(15, 15, 22, 22));
  EXPECT_TRUE(list->refreshArrow->image);
  EXPECT_EQ(list->refreshSpinner->frame(), CGRectMake(16, 16, 20, 20));
  EXPECT_TRUE(list->refreshSpinner->hidden);
}

TEST_F(PullRefreshTest, ReleasePastTheThresholdRefreshes) {
  struct Case {
    CGFloat pull;
    const char* textWhilePulled;
    bool armedArrow;
    int refreshes;
  };
  // At exactly 52 points a release refreshes although the label still asks to pull further.
  const std::vector<Case> cases = {
      {30, "下拉可以刷新...", false, 0}, {51, "下拉可以刷新...", false, 0},
      {52, "下拉可以刷新...", false, 1}, {53, "释放即可刷新...", true, 1},
      {80, "释放即可刷新...", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pull);
    // Each case starts from a new list, window and table, so no case sees the loading state or
    // inset left by the previous one; TearDown closes it before the next.
    SetUp();
    table->beginDragging();
    EXPECT_TRUE(list->isDragging);
    table->dragBy({0, c.pull});
    EXPECT_EQ(list->refreshLabel->text, c.textWhilePulled);
    // fabs allows the flip to be reported as either +π or -π.
    EXPECT_NEAR(std::fabs(arrowAngle()), c.armedArrow ? std::numbers::pi : 0, 1e-9);
    table->endDragging();
    EXPECT_FALSE(list->isDragging);
    EXPECT_EQ(list->refreshes, c.refreshes);
    EXPECT_EQ(list->isLoading, c.refreshes == 1);
    if (c.refreshes == 1) {
      EXPECT_EQ(list->refreshLabel->text, "加载中...");
      // While loading, both the inset and the offset hold the header's 52 points so the header
      // stays visible under the first row.
      EXPECT_EQ(table->contentInset.top, 52);
      EXPECT_EQ(table->contentOffset().y, -52);
      EXPECT_TRUE(list->refreshArrow->hidden);
      EXPECT_TRUE(list->refreshSpinner->isAnimating());
    } else {
      EXPECT_EQ(table->contentInset.top, 0);
      EXPECT_EQ(table->contentOffset().y, 0);
    }
    TearDown();
  }
}

TEST_F(PullRefreshTest, ThePullOfTheDriverRefreshes) {
  ASSERT_TRUE(Driver::pull(table));
  EXPECT_EQ(list->refreshes, 1);
  EXPECT_TRUE(Driver::findViewWithText("加载中..."));
}

TEST_F(PullRefreshTest, WhileLoadingTheInsetFollowsTheHeaderAndNoSecondRefreshStarts) {
  list->startLoading();
  EXPECT_EQ(list->refreshes, 0);
  // A positive offset (scrolled into the rows) gives no inset. At -30 the inset matches the 30
  // points of header shown. At -70, past the header's height, the inset keeps its last value of
  // 30.
  table->setContentOffset({0, 10});
  EXPECT_EQ(table->contentInset.top, 0);
  table->setContentOffset({0, -30});
  EXPECT_EQ(table->contentInset.top, 30);
  // Beyond the header the inset stays as it was.
  table->setContentOffset({0, -70});
  EXPECT_EQ(table->contentInset.top, 30);

  table->beginDragging();
  // A drag that begins while loading is not tracked, so the label stays on loading and the release
  // starts no second refresh.
  EXPECT_FALSE(list->isDragging);
  table->dragBy({0, 40});
  EXPECT_EQ(list->refreshLabel->text, "加载中...");
  table->endDragging();
  EXPECT_EQ(list->refreshes, 0);
}

TEST_F(PullRefreshTest, StopLoadingResetsTheHeaderWhenItsAnimationEnds) {
  list->startLoadingWithRefresh();
  EXPECT_EQ(list->refreshes, 1);
  list->stopLoading();
  EXPECT_FALSE(list->isLoading);
  // The inset goes back at once, but the label, arrow and spinner only return to their pulled
  // state after the animation has ended.
  EXPECT_EQ(table->contentInset.top, 0);
  EXPECT_EQ(list->refreshLabel->text, "加载中...");
  passAnimation();
  ASSERT_TRUE(test::runUntil([&] { return list->refreshLabel->text == "下拉可以刷新..."; }));
  EXPECT_FALSE(list->refreshArrow->hidden);
  EXPECT_FALSE(list->refreshSpinner->isAnimating());
  EXPECT_TRUE(list->refreshSpinner->hidden);
}

// A load begun again before the header has gone back keeps the header loading: the end of the
// earlier stop's animation leaves it as it is.
TEST_F(PullRefreshTest, ALoadBegunWhileTheHeaderGoesBackKeepsItsSpinner) {
  list->startLoading();
  list->stopLoading();
  list->startLoading();
  // The animation end from the first stop runs here, after the second start, and must leave the
  // loading header untouched.
  passAnimation();
  test::runPendingWork();
  EXPECT_TRUE(list->isLoading);
  EXPECT_EQ(list->refreshLabel->text, "加载中...");
  EXPECT_TRUE(list->refreshArrow->hidden);
  EXPECT_TRUE(list->refreshSpinner->isAnimating());
  EXPECT_EQ(table->contentInset.top, PullRefreshTableViewController::kRefreshHeaderHeight);
}

TEST_F(PullRefreshTest, StopLoadingWithoutAStartOnlyResetsTheHeader) {
  // The reset uses whatever textPull holds at the time, here a custom text instead of the default.
  list->textPull = "Pull";
  list->stopLoading();
  passAnimation();
  ASSERT_TRUE(test::runUntil([&] { return list->refreshLabel->text == "Pull"; }));
  EXPECT_EQ(list->refreshes, 0);
  EXPECT_EQ(table->contentInset.top, 0);
  EXPECT_NEAR(arrowAngle(), 0, 1e-9);
}

}  // namespace
}  // namespace lumra
