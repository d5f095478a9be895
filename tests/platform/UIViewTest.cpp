/*
 * Exercises UIView and its helpers through the shared test::UIKitTest fixture: the subview
 * hierarchy, how frame, bounds, center and transform derive from one another, autoresizing, when
 * layout passes run, point conversion, animation logging and completion, and fixed text metrics.
 * Layout and animation completions are deferred work, so tests drain it with test::runPendingWork
 * or test::runUntil. Animation tests also hold a test::ScopedVirtualClock, so time passes only
 * when clock.advance is called. CountingView stands in for any view whose layout passes must be
 * counted.
 */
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

// Its layoutSubviews does no layout and only counts calls, so a test can see how many passes the
// framework started.
class CountingView : public UIView {
 public:
  using UIView::UIView;
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};

// The parent owns its subviews through shared_ptr, while superview() returns a raw pointer that
// becomes null once the parent is gone (checked at the end).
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
  // Index 0 places c before a and b, so the order becomes c, a, b.
  root->insertSubviewAtIndex(c, 0);
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[0], c);
  EXPECT_EQ(a->superview(), root.get());

  // Order trace: to front gives a, b, c; to back gives c, a, b; inserting above b gives a, b, c,
  // so c is last again.
  root->bringSubviewToFront(c.get());
  EXPECT_EQ(root->subviews().back(), c);
  root->sendSubviewToBack(c.get());
  EXPECT_EQ(root->subviews().front(), c);
  root->insertSubviewAboveSubview(c, b.get());
  EXPECT_EQ(root->subviews().back(), c);

  // Moving a view takes it from its old superview.
  b->addSubview(c);
  // viewWithTag still finds c after the move, so it searches descendants and not only direct
  // subviews.
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(root->viewWithTag(3), c);
  EXPECT_TRUE(c->isDescendantOfView(root.get()));
  EXPECT_EQ(root->viewWithTag(99), nullptr);

  // After removeFromSuperview, the local c is the only owner left, so resetting it frees the view.
  std::weak_ptr<UIView> weakC = c;
  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  c.reset();
  EXPECT_TRUE(weakC.expired());

  // A superview that goes away leaves its subviews without one.
  std::weak_ptr<UIView> weakRoot = root;
  // The test still owns a, so a outlives root and must report no superview.
  root.reset();
  EXPECT_TRUE(weakRoot.expired());
  EXPECT_EQ(a->superview(), nullptr);
}

TEST_F(UIViewTest, FrameBoundsCenterAndTransformAgree) {
  UIView view(CGRectMake(10, 20, 100, 50));
  // The center is the origin plus half the size: 10 + 100/2 = 60 and 20 + 50/2 = 45. The layer's
  // position mirrors it.
  EXPECT_EQ(view.center(), CGPointMake(60, 45));
  EXPECT_EQ(view.bounds(), CGRectMake(0, 0, 100, 50));
  EXPECT_EQ(view.layer().position, CGPointMake(60, 45));

  // Setting the center keeps the 100x50 size, so the origin becomes (100 - 50, 100 - 25) = (50,
  // 75).
  view.setCenter({100, 100});
  EXPECT_EQ(view.frame(), CGRectMake(50, 75, 100, 50));
  // New bounds keep the center at (100, 100): 40x20 gives an origin of (80, 90). The bounds origin
  // (5, 5) does not move the frame.
  view.setBounds(CGRectMake(5, 5, 40, 20));
  EXPECT_EQ(view.frame(), CGRectMake(80, 90, 40, 20));

  // Scaling acts about the center: 40x20 becomes 80x60, at (100 - 40, 100 - 30) = (60, 70). The
  // bounds stay unscaled.
  view.setTransform(CGAffineTransformMakeScale(2, 3));
  EXPECT_EQ(view.frame(), CGRectMake(60, 70, 80, 60));
  EXPECT_EQ(view.bounds().size, CGSizeMake(40, 20));

  // A quarter turn swaps the sides to 20x40, so x = 100 - 10 = 90. EXPECT_NEAR absorbs the
  // rounding of cos(pi/2).
  view.setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  CGRect rotated = view.frame();
  EXPECT_NEAR(rotated.size.width, 20, 1e-9);
  EXPECT_NEAR(rotated.size.height, 40, 1e-9);
  EXPECT_NEAR(rotated.origin.x, 90, 1e-9);
}

// One row per mask: the child's expected frame after its parent grows from 100x100 to 200x150, a
// change of +100 wide and +50 high.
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

// Traces: width and height stretch 30 + 100 = 130 and 40 + 50 = 90. Flexible left and top margins
// move the origin to 110 and 70. For left plus right, the margins are 10 and 100 - 10 - 30 = 60,
// so the left margin gets 100 * 10/70, about 14.3.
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

// Both requests on a view in a window produce one pass, and only after the main loop runs. The
// count stays 0 until runPendingWork, then reads 1 with the flag cleared.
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
  // This view is in no window, so draining the loop lays nothing out. The first layoutIfNeeded
  // runs the pass and clears the flag, so the second one does nothing.
  loose->setNeedsLayout();
  test::runPendingWork();
  EXPECT_EQ(loose->layouts, 0);
  loose->layoutIfNeeded();
  loose->layoutIfNeeded();
  EXPECT_EQ(loose->layouts, 1);
}

// Trace for (1, 1) in inner: add inner's origin to get (6, 6) in outer. Subtract outer's bounds
// origin (0, 100) to get (6, -94). Add outer's frame origin (10, 20) to get (16, -74). A nullptr
// target means window coordinates.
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

// The block's changes take effect at once, and the log records them. The completion waits until
// the virtual clock has advanced the full 0.3.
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

  // One log entry holds the duration and each change, with the property name and a weak reference
  // to the view, in the order the block made them.
  const auto& log = UIView::animationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_DOUBLE_EQ(log[0].duration, 0.3);
  ASSERT_EQ(log[0].changes.size(), 2u);
  EXPECT_EQ(log[0].changes[0].property, "alpha");
  EXPECT_EQ(log[0].changes[0].view.lock(), view);

  // Draining before any time passes shows the completion depends on the clock and not merely on
  // the loop turning. At 0.29 it is still pending, and at 0.30 it fires.
  test::runPendingWork();
  clock.advance(0.29);
  test::runPendingWork();
  EXPECT_FALSE(finished);
  clock.advance(0.01);
  EXPECT_TRUE(test::runUntil([&] { return finished; }));
}

// Covers the begin/commit form: an ID, a duration and a stop callback, and the setAlpha between
// begin and commit is its only change. Then a zero-duration block whose completion still waits for
// the main loop. Then disabled animations, which log a duration of 0.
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

  // Two entries: the "fade" block and the empty zero-duration block. The setAlpha(1) after commit
  // added none.
  ASSERT_EQ(UIView::animationLog().size(), 2u);
  EXPECT_EQ(UIView::animationLog()[0].animationID, "fade");
  EXPECT_EQ(UIView::animationLog()[0].changes.size(), 1u);
  clock.advance(0.5);
  EXPECT_TRUE(test::runUntil([&] { return stops == 1; }));

  UIView::setAnimationsEnabled(false);
  UIView::animateWithDuration(2, [] {});
  EXPECT_EQ(UIView::animationLog().back().duration, 0);
}

// Widths and heights traced from 10 points: "abcd" is 4*6 = 24. "加载中..." is 3*10 + 3*6 = 48.
// "ab\nabc" takes the widest line, 18, over 2 lines, 24. The invalid byte counts as one narrow
// character: 3*6 = 18.
TEST_F(UIViewTest, TextMetricsAreFixedPerPointSize) {
  // At 10 points a Latin character is 6 wide, a Chinese (or other full-width) one 10, a line 12.
  UIFont font = UIFont::systemFontOfSize(10);
  struct OneLine {
    const char* text;
    CGSize size;
  };
  const OneLine lines[] = {
      {"", CGSizeZero},
      {"abcd", {24, 12}},
      {"加载中...", {48, 12}},
      {"ab\nabc", {18, 24}},
      {"ab\n收藏", {20, 24}},
      // Full-width punctuation and forms are full width; an emoji too.
      {"！，Ａ", {30, 12}},
      {"\xF0\x9F\x93\x81", {10, 12}},
      // A byte that is no UTF-8 is one narrow character.
      {"a\xFF"
       "b",
       {18, 12}},
  };
  for (const OneLine& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(UIStringDrawing::sizeWithFont(line.text, font), line.size);
  }

  struct Wrapped {
    const char* text;
    CGSize constraint;
    UILineBreakMode mode;
    CGSize size;
  };
  // Traces: 5 digits fill 30 points, so 10 digits take 2 lines. Chinese fits 3 per 30 points, so 7
  // take 3 lines (36), and with character wrap at 25 it fits 2 per line, 4 lines (48). "ab一" is
  // 6+6+10 = 22, exactly full. At 21 the lines become "ab", "一c" (16) and "d".
  const Wrapped wrapped[] = {
      // 10 characters in 30 points: 5 per line, 2 lines.
      {"0123456789", {30, 1000}, UILineBreakModeWordWrap, {30, 24}},
      // Only one line fits in 20 points.
      {"0123456789", {30, 20}, UILineBreakModeWordWrap, {30, 12}},
      // Truncation cuts only the last line that fits: with room for more it wraps too.
      {"0123456789", {30, 20}, UILineBreakModeTailTruncation, {30, 12}},
      {"0123456789", {30, 1000}, UILineBreakModeTailTruncation, {30, 24}},
      // Chinese wraps by its own width: 3 in 30 points, not 5.
      {"一二三四五六七", {30, 1000}, UILineBreakModeWordWrap, {30, 36}},
      {"一二三四五六七", {25, 1000}, UILineBreakModeCharacterWrap, {20, 48}},
      // A line breaks before the character that would pass the width; exactly full stays.
      {"ab一cd", {22, 1000}, UILineBreakModeWordWrap, {22, 24}},
      {"ab一cd", {21, 1000}, UILineBreakModeWordWrap, {16, 36}},
      // Each piece wraps on its own; the widest line counts.
      {"一二三\nabcdefgh", {30, 1000}, UILineBreakModeWordWrap, {30, 36}},
      // A character wider than the width still takes a line of its own.
      {"一一", {5, 1000}, UILineBreakModeWordWrap, {10, 24}},
  };
  for (const Wrapped& c : wrapped) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.constraint.width));
    EXPECT_EQ(UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(c.text, font,
                                                                          c.constraint, c.mode),
              c.size);
  }

  UILabel label;
  label.font = UIFont::boldSystemFontOfSize(16);
  label.text = "Loading";
  label.sizeToFit();
  EXPECT_NEAR(label.frame().size.width, 7 * 9.6, 1e-9);
  EXPECT_NEAR(label.frame().size.height, 19.2, 1e-9);
  label.text = "收藏成功";
  label.sizeToFit();
  EXPECT_NEAR(label.frame().size.width, 64, 1e-9);
  // With unlimited lines and 30 points of width, each 16-wide character takes its own line (two
  // would be 32), so 4 lines.
  label.numberOfLines = 0;
  EXPECT_NEAR(label.sizeThatFits({30, 0}).height, 4 * 19.2, 1e-9);
}

// The transform scales by 2 and turns a quarter. So the 200x400 box on screen corresponds to
// bounds of 400/2 = 200 wide and 200/2 = 100 high, and the frame read back equals the frame set.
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
