/*
 * Tests TTScrollView, a paged and zoomable row of pictures, under a virtual clock with synthetic
 * touches from Driver. Pages serves as both data source and delegate: it serves same-size pages,
 * reusing dequeued ones, and logs every callback as a string. Tests can then count events such as
 * move N, settled or tapped. Each test calls start to lay out a centre page and clear the log,
 * then drags, taps or pinches, and advances the clock past animation lengths to see where the page
 * and its edges settle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "photoviewer/TTScrollView.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Remembers its index and counts setImage calls, so a test can see a page being cleared when it
// leaves the ring.
class RecordingPage : public UIView, public TTScrollViewPage {
 public:
  int index = -1;
  int imageResets = 0;
  void setImage(std::shared_ptr<UIImage>) override { ++imageResets; }
};

// Pages of one size, recording what the scroll view asks and tells.
class Pages : public TTScrollViewDataSource, public TTScrollViewDelegate {
 public:
  int count = 10;
  CGSize size{320, 480};
  std::vector<int> asked;
  std::vector<std::string> events;

  int numberOfPagesInScrollView(TTScrollView&) override { return count; }
  // Reuses a queued page when the view offers one; asked records each index requested.
  std::shared_ptr<UIView> scrollViewPageAtIndex(TTScrollView& view, int index) override {
    asked.push_back(index);
    auto reused = std::dynamic_pointer_cast<RecordingPage>(view.dequeueReusablePage());
    auto page = reused ? reused : std::make_shared<RecordingPage>();
    page->index = index;
    return page;
  }
  CGSize scrollViewSizeOfPageAtIndex(TTScrollView&, int) override { return size; }

  void scrollViewDidMoveToPageAtIndex(TTScrollView&, int index) override {
    events.push_back("move " + std::to_string(index));
  }
  void scrollViewWillRotate(TTScrollView&, int o) override {
    events.push_back("rotate " + std::to_string(o));
  }
  void scrollViewTapped(TTScrollView&, UITouch&) override { events.push_back("tapped"); }
  void scrollViewWillBeginDecelerating(TTScrollView&) override { events.push_back("inertia"); }
  void scrollViewDidEndDecelerating(TTScrollView&) override { events.push_back("settled"); }

  int countOf(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
};

class TTScrollViewTest : public test::UIKitTest {
 protected:
  // The window puts the scroll view into a visible hierarchy. Touch state is reset in both SetUp
  // and TearDown so no finger carries over between tests.
  void SetUp() override {
    test::UIKitTest::SetUp();
    Driver::resetTouchesForTesting();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
    scroll = std::make_shared<TTScrollView>(CGRectMake(0, 0, 320, 480));
    window->addSubview(scroll);
    scroll->delegate = &pages;
  }
  void TearDown() override {
    scroll->delegate = nullptr;
    scroll->setDataSource(nullptr);
    Driver::resetTouchesForTesting();
    test::UIKitTest::TearDown();
  }

  // Starts the row on `index` with everything laid out.
  void start(int index = 0) {
    scroll->setDataSource(&pages);
    scroll->setCenterPageIndex(index);
    // advance(0) runs pending layout without moving the clock; clearing the log then leaves only
    // what the test itself causes.
    Driver::advance(0);
    pages.events.clear();
  }
  // One finger from x0 to x1 at mid-height in three moves of 1/60 s, then lifted.
  void drag(CGFloat x0, CGFloat x1, CGFloat y0 = 240, CGFloat y1 = 240) {
    Driver::swipe(scroll, {x0, y0}, {x1, y1}, 0.066, 3);
  }
  std::shared_ptr<UIView> page(int index) { return scroll->visiblePages()[index]; }

  test::ScopedVirtualClock clock;
  Pages pages;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<TTScrollView> scroll;
};

TEST_F(TTScrollViewTest, LaysOutTheCentreAndItsNeighboursAndAnnouncesOnce) {
  start(1);
  scroll->setNeedsLayout();
  Driver::advance(0);
  EXPECT_EQ(pages.countOf("move 1"), 0);  // announced once, before the events were cleared
  EXPECT_EQ(page(1)->frame(), CGRectMake(0, 0, 320, 480));
  // Neighbours sit one width plus a 40-point gap away: 320 + 40 = 360 on each side.
  EXPECT_EQ(page(0)->frame(), CGRectMake(-360, 0, 320, 480));
  EXPECT_EQ(page(2)->frame(), CGRectMake(360, 0, 320, 480));
}

TEST_F(TTScrollViewTest, EmptySourceHasNoPageAndNoAnnouncement) {
  // With no pages there is no centre page, no subview and no move announcement.
  pages.count = 0;
  scroll->setDataSource(&pages);
  Driver::advance(0);
  EXPECT_EQ(scroll->centerPage(), nullptr);
  EXPECT_TRUE(pages.events.empty());
  EXPECT_TRUE(scroll->subviews().empty());
}

TEST_F(TTScrollViewTest, ReleasesSettleOrTurnThePage) {
  struct Case {
    int start;
    CGFloat to;  // from x 200
    TimeInterval before, after;
    int expected;
  };
  const Case cases[] = {
      {1, 139, 0.39, 0.02, 2},  // 61 points: next page after 0.4 s
      {1, 141, 0.29, 0.02, 1},  // 59 points: back in 0.3 s
      {1, 261, 0.39, 0.02, 0},  // 61 points the other way
      {9, 100, 0.29, 0.02, 9},  // the last page has no next
  };
  // Every drag starts at x 200. Leftward drags of 61 points turn the page and 59 do not, and the
  // settle animation ends in the window after before: 0.4 s for a turn, 0.3 s for a return.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "to " << c.to << " from page " << c.start);
    start(c.start);
    drag(200, c.to);
    Driver::advance(c.before);
    EXPECT_EQ(scroll->centerPageIndex(), c.start);
    // Mid-animation the edges are still off zero, so the page animates rather than jumping.
    EXPECT_NE(scroll->pageEdges(), TTPageEdges{});
    Driver::advance(c.after);
    EXPECT_EQ(scroll->centerPageIndex(), c.expected);
    EXPECT_NEAR(scroll->pageEdges().left, 0, 1e-6);
    EXPECT_NEAR(scroll->pageEdges().right, 0, 1e-6);
    // A move is announced only when the index changed, while settled comes exactly once either
    // way.
    EXPECT_EQ(pages.countOf("move " + std::to_string(c.expected)), c.expected != c.start ? 1 : 0);
    EXPECT_EQ(pages.countOf("settled"), 1);
  }
}

TEST_F(TTScrollViewTest, FirstPageDragIsDampedAndSpringsBack) {
  start(0);
  Driver::touchDown(scroll, {{0, {100, 240}}});
  Driver::advance(0.016);
  Driver::touchMove(scroll, {{0, {101, 240}}});
  // A 1-point drag past the first page moves it 0.15 × (1 − 1/320) ≈ 0.1495 points.
  EXPECT_NEAR(scroll->pageEdges().left, 0.15 * (1 - 1.0 / 320), 1e-9);
  for (int x = 110; x <= 200; x += 10) {
    Driver::advance(0.016);
    Driver::touchMove(scroll, {{0, {static_cast<CGFloat>(x), 240}}});
  }
  EXPECT_GT(scroll->pageEdges().left, 0);
  // Each move closes 15 % (less further out) of the gap to the finger: well under its 100 points.
  EXPECT_LT(scroll->pageEdges().left, 50);
  Driver::touchUp({0});
  // Spring-back takes between 0.29 and 0.31 s, after which the edges are exactly zero.
  Driver::advance(0.29);
  EXPECT_GT(scroll->pageEdges().left, 0);
  Driver::advance(0.02);
  EXPECT_EQ(scroll->pageEdges(), TTPageEdges{});
  EXPECT_EQ(scroll->centerPageIndex(), 0);
}

TEST_F(TTScrollViewTest, FlippedOrientationPutsTheNextPageOnTheLeft) {
  // Orientation 2 mirrors the row: the next page lies on the left, so a 61-point drag to the right
  // turns forward.
  scroll->setOrientation(2, false);
  start(1);
  EXPECT_LT(page(2)->frame().origin.x, 0);
  EXPECT_GT(page(0)->frame().origin.x, 0);
  drag(100, 161);
  Driver::advance(0.41);
  EXPECT_EQ(scroll->centerPageIndex(), 2);
}

TEST_F(TTScrollViewTest, DoubleTapZoomsAtThePointAndBackWithoutASingleTap) {
  start(1);
  Driver::doubleTap(scroll, {160, 240});
  Driver::advance(0.31);
  // 984/320 ≈ 3.075 makes the page 984x1476 (480 × 3.075), centred on the tap: left = 160 − 492 =
  // −332 and top = 240 − 738 = −498.
  EXPECT_NEAR(scroll->zoomScale(), 984.0 / 320, 1e-9);
  EXPECT_NEAR(scroll->pageEdges().left, 160 - 984.0 / 2, 1e-9);
  EXPECT_NEAR(scroll->pageEdges().top, 240 - 1476.0 / 2, 1e-9);
  EXPECT_NEAR(page(1)->frame().size.width, 984, 1e-9);
  EXPECT_NEAR(page(1)->transform().a, 984.0 / 320, 1e-9);
  Driver::doubleTap(scroll, {100, 100});
  Driver::advance(0.31);
  EXPECT_EQ(scroll->pageEdges(), TTPageEdges{});
  // Half a second more passes without a tapped event: both taps were taken as double taps.
  Driver::advance(0.5);
  EXPECT_EQ(pages.countOf("tapped"), 0);
}

TEST_F(TTScrollViewTest, SingleTapIsReportedAfterTheDelay) {
  start(1);
  Driver::tapAt(scroll, {160, 240});
  // The tap is reported between 0.19 and 0.21 s after it lands, not at once.
  Driver::advance(0.19);
  EXPECT_EQ(pages.countOf("tapped"), 0);
  Driver::advance(0.02);
  EXPECT_EQ(pages.countOf("tapped"), 1);
}

TEST_F(TTScrollViewTest, PinchBelowFitHidesTheNeighboursUntilItSettles) {
  start(1);
  Driver::touchDown(scroll, {{0, {60, 240}}, {1, {260, 240}}});
  // Fingers 200 points apart close to 120, shrinking the page below fit, which the edges show as
  // right − left < 0.
  for (CGFloat d : {180.0, 150.0, 120.0}) {
    Driver::advance(0.016);
    Driver::touchMove(scroll, {{0, {160 - d / 2, 240}}, {1, {160 + d / 2, 240}}});
  }
  EXPECT_LT(scroll->pageEdges().right - scroll->pageEdges().left, 0);
  EXPECT_TRUE(page(0)->hidden);
  EXPECT_TRUE(page(2)->hidden);
  Driver::touchUp({0, 1});
  Driver::advance(0.31);
  EXPECT_NEAR(scroll->pageEdges().left, 0, 1e-9);
  EXPECT_NEAR(scroll->pageEdges().right, 0, 1e-9);
  EXPECT_FALSE(page(0)->hidden);
  EXPECT_EQ(scroll->centerPageIndex(), 1);
}

TEST_F(TTScrollViewTest, FingersOnOnePointAndAThirdFingerMoveNothing) {
  start(1);
  // Two fingers on one point are zero distance apart; the edges stay at zero and the frame stays a
  // number, not NaN.
  Driver::touchDown(scroll, {{0, {160, 240}}, {1, {160, 240}}});
  Driver::advance(0.016);
  Driver::touchMove(scroll, {{0, {160, 240}}, {1, {160, 240}}});
  EXPECT_EQ(scroll->pageEdges(), TTPageEdges{});
  EXPECT_FALSE(std::isnan(page(1)->frame().origin.x));
  Driver::touchDown(scroll, {{2, {20, 20}}});
  Driver::advance(0.016);
  Driver::touchMove(scroll, {{2, {300, 400}}});
  EXPECT_EQ(scroll->pageEdges(), TTPageEdges{});
}

TEST_F(TTScrollViewTest, InertiaNeedsMovementOnBothAxes) {
  struct Case {
    CGFloat dy;
    bool glides;
  };
  for (const Case& c : {Case{-30, true}, Case{0, false}}) {
    SCOPED_TRACE(c.dy);
    start(1);
    // Zoomed to 3 so the page can pan. A drag moving on both axes glides on after release, while a
    // purely horizontal one stops at once; either way the glide is over within 2 s.
    scroll->setZoomScale(3, {160, 240}, false);
    pages.events.clear();
    drag(160, 130, 240, 240 + c.dy);
    EXPECT_EQ(scroll->isDecelerating(), c.glides);
    EXPECT_EQ(pages.countOf("inertia"), c.glides ? 1 : 0);
    TTPageEdges released = scroll->pageEdges();
    Driver::advance(0.05);
    EXPECT_EQ(scroll->pageEdges() != released, c.glides);
    Driver::advance(2);
    EXPECT_FALSE(scroll->isDecelerating());
    // Ends any touch state before the next case starts.
    scroll->cancelTouches();
  }
}

TEST_F(TTScrollViewTest, CancelPutsTheEdgesBackAtOnce) {
  start(1);
  Driver::touchDown(scroll, {{0, {200, 240}}});
  Driver::advance(0.016);
  Driver::touchMove(scroll, {{0, {170, 240}}});
  // A 30-point drag on a middle page moves the edge by exactly 30, with no damping.
  EXPECT_EQ(scroll->pageEdges().left, -30);
  Driver::touchCancel({0});
  EXPECT_EQ(scroll->pageEdges(), TTPageEdges{});
  EXPECT_FALSE(scroll->isDragging());
}

TEST_F(TTScrollViewTest, RingReloadsOnAJumpAndQueuesOneOnAStep) {
  start(0);
  pages.asked.clear();
  // A jump from 0 to 5 asks for a whole new ring of 4, 5 and 6; they are sorted because the order
  // of the requests is not checked.
  scroll->setCenterPageIndex(5);
  Driver::advance(0);
  std::sort(pages.asked.begin(), pages.asked.end());
  EXPECT_EQ(pages.asked, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(pages.countOf("move 5"), 1);

  auto previous = std::dynamic_pointer_cast<RecordingPage>(page(4));
  auto centre = std::dynamic_pointer_cast<RecordingPage>(page(5));
  std::size_t queued = scroll->queuedPageCount();
  int resets = previous->imageResets;
  // One step from 5 to 6 queues page 4 for reuse, clears its image and removes it from the view,
  // while the old centre stays in place.
  scroll->setCenterPageIndex(6);
  EXPECT_EQ(scroll->queuedPageCount(), queued + 1);
  EXPECT_EQ(previous->imageResets, resets + 1);
  EXPECT_EQ(previous->superview(), nullptr);
  EXPECT_EQ(centre->superview(), scroll.get());
  EXPECT_EQ(scroll->pageAtIndex(5), centre);
}

TEST_F(TTScrollViewTest, OrientationsOutsideOneToSixAreRefused) {
  start(0);
  // 0 and 7 are refused and leave orientation 1. Only accepted changes reach scrollViewWillRotate,
  // so the log holds just 5 and 6.
  scroll->setOrientation(0, false);
  scroll->setOrientation(7, false);
  EXPECT_EQ(scroll->orientation(), 1);
  scroll->setOrientation(5, false);
  EXPECT_EQ(scroll->orientation(), 5);
  scroll->setOrientation(6, false);
  EXPECT_EQ(scroll->orientation(), 6);
  EXPECT_EQ(pages.events, (std::vector<std::string>{"rotate 5", "rotate 6"}));
}

TEST_F(TTScrollViewTest, FollowsTheStatusBarWhenTheDeviceTurns) {
  start(0);
  // On the device-change notification the view takes its orientation from the status bar, with
  // landscape right giving 3. With rotateEnabled false, the next notification leaves it unchanged.
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIDeviceOrientationDidChangeNotification, &UIDevice::currentDevice());
  EXPECT_EQ(scroll->orientation(), 3);
  scroll->rotateEnabled = false;
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIDeviceOrientationDidChangeNotification, &UIDevice::currentDevice());
  EXPECT_EQ(scroll->orientation(), 3);
}

TEST_F(TTScrollViewTest, ASecondFingerMidDragNeverTurnsThePage) {
  start(1);
  Driver::touchDown(scroll, {{0, {250, 240}}});
  Driver::advance(0.016);
  Driver::touchMove(scroll, {{0, {180, 240}}});
  // A 70-point drag has moved the right edge past −60, far enough that a plain release would turn
  // the page.
  ASSERT_LT(scroll->pageEdges().right, -60);
  Driver::touchDown(scroll, {{1, {100, 300}}});
  // Putting down a second finger does not turn the page mid-drag.
  EXPECT_EQ(scroll->centerPageIndex(), 1);
  Driver::touchUp({1});
  Driver::touchUp({0});
  // The release still flicks: the page turns only when that animation ends.
  EXPECT_EQ(scroll->centerPageIndex(), 1);
  Driver::advance(0.41);
  EXPECT_EQ(scroll->centerPageIndex(), 2);
}

}  // namespace
}  // namespace lumra
