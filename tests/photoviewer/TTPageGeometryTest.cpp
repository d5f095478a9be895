#include <gtest/gtest.h>

#include <cmath>

#include "photoviewer/TTPageGeometry.h"

namespace lumra {
namespace {

namespace G = TTPageGeometry;

void ExpectRect(CGRect actual, CGRect expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

G::Model Fitted(CGFloat w = 320, CGFloat h = 480) { return {{}, w, h, false}; }

TEST(TTPageGeometryTest, FittedFrames) {
  struct Case {
    CGSize page;
    CGSize view;
    int orientation;
    bool pad;
    CGRect expected;
  };
  const Case cases[] = {
      // A square page fills the view on a phone and the height on a tablet.
      {{500, 500}, {320, 480}, 1, false, CGRectMake(0, 0, 320, 480)},
      {{500, 500}, {320, 480}, 1, true, CGRectMake(-80, 0, 480, 480)},
      {{500, 500}, {320, 480}, 3, false, CGRectMake(0, 0, 320, 480)},
      // Wider than the view: full width, centred vertically; taller: full height.
      {{1000, 500}, {320, 480}, 1, false, CGRectMake(0, 160, 320, 160)},
      {{100, 400}, {320, 480}, 1, false, CGRectMake(100, 0, 120, 480)},
      // Landscape swaps the roles: the page's height runs along the view's width.
      {{1000, 500}, {320, 480}, 3, false, CGRectMake(40, 0, 240, 480)},
      {{500, 1000}, {320, 480}, 4, false, CGRectMake(0, 160, 320, 160)},
      // No size given: the page takes the view; no view: nothing.
      {{0, 0}, {320, 480}, 1, false, CGRectMake(0, 0, 320, 480)},
      {{500, 300}, {0, 0}, 1, false, CGRectZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page.width << "x" << c.page.height << " o" << c.orientation
                                    << (c.pad ? " pad" : " phone"));
    ExpectRect(G::fittedFrame(c.page, c.view, c.orientation, c.pad), c.expected);
  }
}

TEST(TTPageGeometryTest, OverflowFollowsThePagingAxis) {
  EXPECT_EQ(G::overflowForFrame(CGRectMake(-80, 0, 480, 480), 1), 80);
  EXPECT_EQ(G::overflowForFrame(CGRectMake(-80, 0, 480, 480), 3), 0);
  EXPECT_EQ(G::overflowForFrame(CGRectMake(0, -10, 320, 500), 4), 10);
  EXPECT_EQ(G::overflowForFrame(CGRectMake(5, 5, 10, 10), 1), 0);
}

TEST(TTPageGeometryTest, ResistanceDampsFifteenPercentAtTheStartAndLessFurtherOut) {
  EXPECT_NEAR(G::resist(0, 1, 320), 0.15 * (1 - 1.0 / 320), 1e-12);
  EXPECT_NEAR(G::resist(10, 20, 320), 10 + 10 * 0.15 * (1 - 20.0 / 320), 1e-12);
  // Beyond the limit nothing moves; a zero limit (a zero-sized view) moves nothing either.
  EXPECT_EQ(G::resist(5, 400, 320), 5);
  EXPECT_EQ(G::resist(5, 40, 0), 5);
}

TEST(TTPageGeometryTest, FirstAndLastPageDragsAreResistedOnlyOutward) {
  const G::Model model = Fitted();
  const TTPageEdges right{0, 10, 0, 10};
  const TTPageEdges left{0, -10, 0, -10};
  TTPageEdges first = G::resistPageEdges(right, model, {false, true, false});
  EXPECT_NEAR(first.left, 10 * 0.15 * (1 - 10.0 / 320), 1e-12);
  EXPECT_EQ(first.left, first.right);
  EXPECT_NEAR(first.top, 0, 1e-12);
  // Toward the next page the first page moves freely.
  EXPECT_EQ(G::resistPageEdges(left, model, {false, true, false}), left);
  EXPECT_LT(G::resistPageEdges(left, model, {false, false, true}).left, 0);
  EXPECT_GT(G::resistPageEdges(left, model, {false, false, true}).left, -10 * 0.15);
  // Flipped pages run the other way.
  G::Model flipped = model;
  flipped.flipped = true;
  EXPECT_EQ(G::resistPageEdges(right, flipped, {false, true, false}), right);
  EXPECT_GT(G::resistPageEdges(left, flipped, {false, true, false}).left, -10 * 0.15);
}

TEST(TTPageGeometryTest, ShrinkingBelowFitResistsEveryEdge) {
  G::Model model = Fitted();
  TTPageEdges proposed{20, 20, -20, -20};
  TTPageEdges resisted = G::resistPageEdges(proposed, model, {true, false, false});
  EXPECT_GT(resisted.left, 0);
  EXPECT_LT(resisted.left, 20 * 0.15);
  EXPECT_LT(resisted.bottom, 0);
  // A zero-sized view gives no limits and moves nothing.
  G::Model empty{{}, 0, 0, false};
  EXPECT_EQ(G::resistPageEdges(proposed, empty, {true, false, false}), TTPageEdges{});
}

TEST(TTPageGeometryTest, ZoomScaleFromFingerDistances) {
  EXPECT_EQ(G::zoomScaleForFingerDistances(100, 0, 1, 4), 1);
  EXPECT_EQ(G::zoomScaleForFingerDistances(150, 100, 2, 4), 3);
  EXPECT_EQ(G::zoomScaleForFingerDistances(400, 100, 2, 4), 4);
  // No lower bound.
  EXPECT_EQ(G::zoomScaleForFingerDistances(50, 100, 1, 4), 0.5);
  // Fingers on one point give no scale rather than NaN.
  EXPECT_EQ(G::zoomScaleForFingerDistances(0, 100, 1, 4), std::nullopt);
  EXPECT_EQ(G::zoomScaleForFingerDistances(0, 0, 1, 4), std::nullopt);
}

TEST(TTPageGeometryTest, SquareEdgesKeepTheAnchorInPlace) {
  G::Model model = Fitted();
  TTPageEdges e = G::squareEdgesUsingZoomScale(4 / 1.3, {160, 240}, model);
  EXPECT_NEAR(e.left, 160 - 984.0 / 2, 1e-9);
  EXPECT_NEAR(e.top, 240 - 1476.0 / 2, 1e-9);
  EXPECT_NEAR(e.right - e.left, 984 - 320, 1e-9);
  EXPECT_NEAR(e.bottom - e.top, 1476 - 480, 1e-9);
  // At a corner the corner stays.
  TTPageEdges corner = G::squareEdgesUsingZoomScale(2, {0, 0}, model);
  EXPECT_EQ(corner.left, 0);
  EXPECT_EQ(corner.top, 0);
  // A page with no size keeps its edges.
  EXPECT_EQ(G::squareEdgesUsingZoomScale(2, {0, 0}, G::Model{{}, 0, 0, false}), TTPageEdges{});
}

TEST(TTPageGeometryTest, FlickDecisionAndTarget) {
  struct Case {
    TTPageEdges edges;
    bool first, last, flipped;
    bool flicked;
    int target;  // from centre 5
  };
  const Case cases[] = {
      {{0, -61, 0, -61}, false, false, false, true, 6},
      {{0, -59, 0, -59}, false, false, false, false, 5},
      {{0, 61, 0, 61}, false, false, false, true, 4},
      {{0, 61, 0, 61}, true, false, false, false, 5},
      {{0, -61, 0, -61}, false, true, false, false, 5},
      // Flipped: dragging toward the left of the page row moves back.
      {{0, -61, 0, -61}, false, false, true, true, 4},
      {{0, 61, 0, 61}, false, true, true, false, 5},
      {{0, 61, 0, 61}, true, false, true, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.edges.left << (c.flipped ? " flipped" : ""));
    EXPECT_EQ(G::flicked(c.edges, c.first, c.last, c.flipped), c.flicked);
    G::Model model{c.edges, 320, 480, c.flipped};
    EXPECT_EQ(G::realPageIndex(model, 5, c.first, c.last), c.target);
  }
  // A pinched page never changes.
  G::Model pinched{{0, 100, 0, -100}, 320, 480, false};
  EXPECT_EQ(G::realPageIndex(pinched, 5, false, false), 5);
}

TEST(TTPageGeometryTest, RestingEdges) {
  // A flick of 61 points left travels the rest of a page and its gap: -299.
  G::Model flick{{0, -61, 0, -61}, 320, 480, false};
  EXPECT_EQ(G::pageEdgesForAnimation(flick, {}, true, 0, 0, 40), (TTPageEdges{0, -299, 0, -299}));
  G::Model back{{0, 61, 0, 61}, 320, 480, false};
  EXPECT_EQ(G::pageEdgesForAnimation(back, {}, true, 0, 0, 40), (TTPageEdges{0, 299, 0, 299}));
  // Overflowing pages travel their overflow too.
  EXPECT_EQ(G::pageEdgesForAnimation(flick, {}, true, 80, 80, 40).left, -459);
  // Not flicked: back inside the view on each axis.
  G::Model pulled{{10, -59, 30, -59}, 320, 480, false};
  EXPECT_EQ(G::pageEdgesForAnimation(pulled, {}, false, 0, 0, 40), (TTPageEdges{-10, 59, -10, 59}));
  // Pinched: back to fit.
  G::Model pinched{{10, 20, -10, -20}, 320, 480, false};
  EXPECT_EQ(G::pageEdgesForAnimation(pinched, {}, false, 0, 0, 40),
            (TTPageEdges{-10, -20, 10, 20}));
}

TEST(TTPageGeometryTest, EaseOutProgress) {
  EXPECT_EQ(G::easeOutProgress(0, 0.3), 0);
  EXPECT_NEAR(G::easeOutProgress(0.15, 0.3), 1 - 0.125, 1e-12);
  EXPECT_EQ(G::easeOutProgress(0.3, 0.3), 1);
  EXPECT_EQ(G::easeOutProgress(0.5, 0.3), 1);
  EXPECT_EQ(G::easeOutProgress(0.1, 0), 1);
}

TEST(TTPageGeometryTest, InertiaNeedsBothAxesAndDecays) {
  EXPECT_TRUE(G::hasInertia({3, -2}));
  EXPECT_FALSE(G::hasInertia({12, 0.5}));
  EXPECT_FALSE(G::hasInertia({0, 12}));

  G::Model model{{-100, -100, 100, 100}, 320, 480, false};
  CGPoint speed{10, 10};
  EXPECT_FALSE(G::inertiaStep(speed, model, 0.9));
  EXPECT_NEAR(speed.x, 9, 1e-12);
  EXPECT_NEAR(model.edges.left, -91, 1e-12);
  EXPECT_NEAR(model.edges.top, -91, 1e-12);
  // Pulled past an edge the decay doubles.
  G::Model pulled{{5, -100, 205, 100}, 320, 480, false};
  CGPoint fast{10, 10};
  G::inertiaStep(fast, pulled, 0.9);
  EXPECT_NEAR(fast.x, 4.5, 1e-12);
  // The movement ends once both components fall below a point.
  int steps = 0;
  CGPoint slow{4, 4};
  while (!G::inertiaStep(slow, model, 0.9) && steps < 100) ++steps;
  EXPECT_LT(steps, 100);
  EXPECT_LT(std::fabs(slow.x), 1);
}

TEST(TTPageGeometryTest, PageChangeKeepsTheNewPageInPlace) {
  EXPECT_EQ(G::adjustedEdgesForPageChange({0, -360, 0, -360}, 2, 1, 360, false),
            (TTPageEdges{0, 0, 0, 0}));
  EXPECT_EQ(G::adjustedEdgesForPageChange({0, 360, 0, 360}, 0, 1, 360, false),
            (TTPageEdges{0, 0, 0, 0}));
  EXPECT_EQ(G::adjustedEdgesForPageChange({0, 360, 0, 360}, 2, 1, 360, true),
            (TTPageEdges{0, 0, 0, 0}));
  // Partway: the leftover offset is kept.
  EXPECT_EQ(G::adjustedEdgesForPageChange({0, -300, 0, -300}, 2, 1, 360, false),
            (TTPageEdges{0, 60, 0, 60}));
}

TEST(TTPageGeometryTest, RingSlots) {
  EXPECT_EQ(G::arrayIndexForPageIndex(1, 1, 0, 0, 3), -1);
  EXPECT_EQ(G::arrayIndexForPageIndex(5, 1, 10, 0, 3), -1);
  EXPECT_EQ(G::arrayIndexForPageIndex(10, 9, 10, 0, 3), -1);
  EXPECT_EQ(G::arrayIndexForPageIndex(-1, 0, 10, 0, 3), -1);
  EXPECT_EQ(G::arrayIndexForPageIndex(2, 1, 10, 2, 3), 0);
  EXPECT_EQ(G::arrayIndexForPageIndex(0, 1, 10, 0, 3), 2);
  // After a jump the centre slot is -1, which wraps to the last slot.
  EXPECT_EQ(G::arrayIndexForPageIndex(5, 5, 10, -1, 3), 2);
  EXPECT_EQ(G::arrayIndexForPageIndex(4, 5, 10, -1, 3), 1);
}

TEST(TTPageGeometryTest, TouchBoxTreatsZeroAsUnset) {
  TTPageEdges box = G::stretchTouchEdges({}, {100, 200});
  EXPECT_EQ(box, (TTPageEdges{200, 100, 200, 100}));
  box = G::stretchTouchEdges(box, {50, 300});
  EXPECT_EQ(box, (TTPageEdges{200, 50, 300, 100}));
}

}  // namespace
}  // namespace lumra
