#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using UIViewTest = test::UIKitTest;

class CountingView : public UIView {
 public:
  using UIView::UIView;
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};

TEST_F(UIViewTest, HierarchyOwnsSubviewsAndKnowsSuperviewWeakly) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto a = std::make_shared<UIView>();
  auto b = std::make_shared<UIView>();
  auto c = std::make_shared<UIView>();
  a->tag = 1;
  b->tag = 2;
  c->tag = 3;
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubviewAtIndex(c, 0);
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[0], c);
  EXPECT_EQ(a->superview(), root.get());

  root->bringSubviewToFront(c.get());
  EXPECT_EQ(root->subviews().back(), c);
  root->sendSubviewToBack(c.get());
  EXPECT_EQ(root->subviews().front(), c);
  root->insertSubviewAboveSubview(c, b.get());
  EXPECT_EQ(root->subviews().back(), c);

  // Moving a view takes it from its old superview.
  b->addSubview(c);
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(root->viewWithTag(3), c);
  EXPECT_TRUE(c->isDescendantOfView(root.get()));
  EXPECT_EQ(root->viewWithTag(99), nullptr);

  std::weak_ptr<UIView> weakC = c;
  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  c.reset();
  EXPECT_TRUE(weakC.expired());

  // A superview that goes away leaves its subviews without one.
  std::weak_ptr<UIView> weakRoot = root;
  root.reset();
  EXPECT_TRUE(weakRoot.expired());
  EXPECT_EQ(a->superview(), nullptr);
}

TEST_F(UIViewTest, FrameBoundsCenterAndTransformAgree) {
  UIView view(CGRectMake(10, 20, 100, 50));
  EXPECT_EQ(view.center(), CGPointMake(60, 45));
  EXPECT_EQ(view.bounds(), CGRectMake(0, 0, 100, 50));
  EXPECT_EQ(view.layer().position, CGPointMake(60, 45));

  view.setCenter({100, 100});
  EXPECT_EQ(view.frame(), CGRectMake(50, 75, 100, 50));
  view.setBounds(CGRectMake(5, 5, 40, 20));
  EXPECT_EQ(view.frame(), CGRectMake(80, 90, 40, 20));

  view.setTransform(CGAffineTransformMakeScale(2, 3));
  EXPECT_EQ(view.frame(), CGRectMake(60, 70, 80, 60));
  EXPECT_EQ(view.bounds().size, CGSizeMake(40, 20));

  view.setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  CGRect rotated = view.frame();
  EXPECT_NEAR(rotated.size.width, 20, 1e-9);
  EXPECT_NEAR(rotated.size.height, 40, 1e-9);
  EXPECT_NEAR(rotated.origin.x, 90, 1e-9);
}

struct AutoresizeCase {
  unsigned mask;
  CGRect expected;
};

class UIViewAutoresizeTest : public test::UIKitTest,
                             public ::testing::WithParamInterface<AutoresizeCase> {};

TEST_P(UIViewAutoresizeTest, SubviewFollowsSuperviewGrowth) {
  auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto child = std::make_shared<UIView>(CGRectMake(10, 20, 30, 40));
  child->autoresizingMask = GetParam().mask;
  parent->addSubview(child);
  parent->setFrame(CGRectMake(0, 0, 200, 150));
  EXPECT_EQ(child->frame(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, UIViewAutoresizeTest,
    ::testing::Values(
        AutoresizeCase{UIViewAutoresizingNone, CGRectMake(10, 20, 30, 40)},
        AutoresizeCase{UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight,
                       CGRectMake(10, 20, 130, 90)},
        AutoresizeCase{UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin,
                       CGRectMake(110, 70, 30, 40)},
        // Flexible parts share the change in proportion to their lengths.
        AutoresizeCase{UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin,
                       CGRectMake(10 + 100.0 * 10 / 70, 20, 30, 40)}));

TEST_F(UIViewTest, LayoutPassRunsOnceOnTheMainLoopForWindowViews) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto view = std::make_shared<CountingView>(CGRectMake(0, 0, 10, 10));
  window->addSubview(view);
  view->setNeedsLayout();
  view->setFrame(CGRectMake(0, 0, 20, 20));  // a size change asks again
  EXPECT_EQ(view->layouts, 0);
  test::runPendingWork();
  EXPECT_EQ(view->layouts, 1);
  EXPECT_FALSE(view->needsLayout());

  // Outside a window, layout happens only when asked.
  auto loose = std::make_shared<CountingView>();
  loose->setNeedsLayout();
  test::runPendingWork();
  EXPECT_EQ(loose->layouts, 0);
  loose->layoutIfNeeded();
  loose->layoutIfNeeded();
  EXPECT_EQ(loose->layouts, 1);
}

TEST_F(UIViewTest, ConvertsPointsThroughTheHierarchy) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto outer = std::make_shared<UIView>(CGRectMake(10, 20, 200, 200));
  auto inner = std::make_shared<UIView>(CGRectMake(5, 5, 50, 50));
  window->addSubview(outer);
  outer->addSubview(inner);
  outer->setBounds(CGRectMake(0, 100, 200, 200));  // scrolled by 100
  EXPECT_EQ(inner->convertPointToView({1, 1}, nullptr), CGPointMake(16, -74));
  EXPECT_EQ(window->convertPointToView({16, -74}, inner.get()), CGPointMake(1, 1));
  EXPECT_EQ(inner->window(), window.get());
}

TEST_F(UIViewTest, AnimationsApplyAtOnceAndCompleteAfterTheirDurationOnTheClock) {
  test::ScopedVirtualClock clock;
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  bool finished = false;
  UIView::animateWithDuration(
      0.3,
      [&] {
        view->setAlpha(0.02);
        view->setFrame(CGRectMake(5, 5, 10, 10));
      },
      [&](bool done) { finished = done; });
  EXPECT_DOUBLE_EQ(view->alpha(), 0.02);
  EXPECT_EQ(view->frame().origin, CGPointMake(5, 5));

  const auto& log = UIView::animationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_DOUBLE_EQ(log[0].duration, 0.3);
  ASSERT_EQ(log[0].changes.size(), 2u);
  EXPECT_EQ(log[0].changes[0].property, "alpha");
  EXPECT_EQ(log[0].changes[0].view.lock(), view);

  test::runPendingWork();
  clock.advance(0.29);
  test::runPendingWork();
  EXPECT_FALSE(finished);
  clock.advance(0.01);
  EXPECT_TRUE(test::runUntil([&] { return finished; }));
}

TEST_F(UIViewTest, BeginCommitBlocksReportTheirStopAndZeroDurationIsStillLater) {
  test::ScopedVirtualClock clock;
  auto view = std::make_shared<UIView>();
  int stops = 0;
  UIView::beginAnimations("fade");
  UIView::setAnimationDuration(0.5);
  UIView::setAnimationDidStop([&] { ++stops; });
  view->setAlpha(0);
  UIView::commitAnimations();
  view->setAlpha(1);  // outside any block: not logged

  bool zeroDone = false;
  UIView::animateWithDuration(0, {}, [&](bool) { zeroDone = true; });
  EXPECT_FALSE(zeroDone);  // never inline
  EXPECT_TRUE(test::runUntil([&] { return zeroDone; }));

  ASSERT_EQ(UIView::animationLog().size(), 2u);
  EXPECT_EQ(UIView::animationLog()[0].animationID, "fade");
  EXPECT_EQ(UIView::animationLog()[0].changes.size(), 1u);
  clock.advance(0.5);
  EXPECT_TRUE(test::runUntil([&] { return stops == 1; }));

  UIView::setAnimationsEnabled(false);
  UIView::animateWithDuration(2, [] {});
  EXPECT_EQ(UIView::animationLog().back().duration, 0);
}

TEST_F(UIViewTest, TextMetricsAreFixedPerPointSize) {
  UIFont font = UIFont::systemFontOfSize(10);  // 6 x 12 per character
  EXPECT_EQ(UIStringDrawing::sizeWithFont("", font), CGSizeZero);
  EXPECT_EQ(UIStringDrawing::sizeWithFont("abcd", font), CGSizeMake(24, 12));
  EXPECT_EQ(UIStringDrawing::sizeWithFont("加载中...", font), CGSizeMake(36, 12));
  EXPECT_EQ(UIStringDrawing::sizeWithFont("ab\nabc", font), CGSizeMake(18, 24));
  // 10 characters in 30 points: 5 per line, 2 lines.
  EXPECT_EQ(UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                "0123456789", font, {30, 1000}, UILineBreakModeWordWrap),
            CGSizeMake(30, 24));
  // Only one line fits in 20 points.
  EXPECT_EQ(UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                "0123456789", font, {30, 20}, UILineBreakModeWordWrap),
            CGSizeMake(30, 12));
  EXPECT_EQ(UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                "0123456789", font, {30, 1000}, UILineBreakModeTailTruncation),
            CGSizeMake(30, 12));

  UILabel label;
  label.font = UIFont::boldSystemFontOfSize(16);
  label.text = "Loading";
  label.sizeToFit();
  EXPECT_NEAR(label.frame().size.width, 7 * 9.6, 1e-9);
  EXPECT_NEAR(label.frame().size.height, 19.2, 1e-9);
  label.numberOfLines = 0;
  EXPECT_NEAR(label.sizeThatFits({30, 0}).height, 3 * 19.2, 1e-9);
}

TEST_F(UIViewTest, AFrameSetUnderATransformIsTheBoxOnScreen) {
  UIView view;
  // Scaled, turned a quarter and moved: the frame set is the frame read, the bounds the
  // untransformed size, and the transform's own move is not applied twice.
  CGAffineTransform t = CGAffineTransformRotate(
      CGAffineTransformScale(CGAffineTransformMakeTranslation(30, -10), 2, 2),
      std::numbers::pi / 2);
  view.setTransform(t);
  view.setFrame(CGRectMake(-30, 20, 200, 400));
  CGRect f = view.frame();
  EXPECT_NEAR(f.origin.x, -30, 1e-9);
  EXPECT_NEAR(f.origin.y, 20, 1e-9);
  EXPECT_NEAR(f.size.width, 200, 1e-9);
  EXPECT_NEAR(f.size.height, 400, 1e-9);
  EXPECT_NEAR(view.bounds().size.width, 200, 1e-9);
  EXPECT_NEAR(view.bounds().size.height, 100, 1e-9);
}

}  // namespace
}  // namespace lumra
