// The gesture engine of the scroll view: fingers to page edges, zooming and the edge animations.
#include <cmath>

#include "photoviewer/TTScrollView.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UITouch.h"

namespace lumra {

namespace G = TTPageGeometry;

namespace {

// Adds b, scaled by f, to each side of a. The animator passes the eased progress, so 0 gives the
// start edges and 1 the start plus the whole change. Example: a.left 10, b.left -100, f 0.5 gives
// -40.
TTPageEdges ScrollEdgesPlus(const TTPageEdges& a, const TTPageEdges& b, CGFloat f) {
  return {a.top + b.top * f, a.left + b.left * f, a.bottom + b.bottom * f, a.right + b.right * f};
}

// Negates each side. zoomToFit animates by this change, so start plus change at full progress
// lands on all-zero edges.
TTPageEdges ScrollEdgesReversed(const TTPageEdges& e) {
  return {-e.top, -e.left, -e.bottom, -e.right};
}

}  // namespace

// Timers

void TTScrollView::startTimer(std::shared_ptr<NSTimer>& slot, TimeInterval interval, bool repeats,
                              void (TTScrollView::*step)()) {
  // Cancelling first keeps at most one live timer per slot; restarting replaces the old timer
  // rather than adding a second.
  cancelTimer(slot);
  // The timer holds only a weak reference, so it does not keep the view alive, and after the view
  // is gone its callback does nothing.
  std::weak_ptr<UIView> weak = weak_from_this();
  slot = NSTimer::timerWithTimeInterval(interval, repeats, [weak, step](NSTimer&) {
    if (auto self = weak.lock()) (static_cast<TTScrollView&>(*self).*step)();
  });
  NSRunLoop::mainRunLoop()->addTimer(slot, NSDefaultRunLoopMode);
}

void TTScrollView::cancelTimer(std::shared_ptr<NSTimer>& timer) {
  // A null slot is a no-op, so callers cancel without checking. Clearing the slot lets later
  // checks such as if (animationTimer_) see that no timer runs.
  if (!timer) return;
  timer->invalidate();
  timer = nullptr;
}

void TTScrollView::tapTimerFired() {
  // The touch is moved out of tappedTouch_, so the tap is reported once and the stored touch is
  // released.
  tapTimer_ = nullptr;
  auto touch = std::move(tappedTouch_);
  if (delegate && touch) delegate->scrollViewTapped(*this, *touch);
}

void TTScrollView::holdingTimerFired() {
  holdingTimer_ = nullptr;
  // While holding_ is set, touchesMoved ignores motion, canZoom refuses and rotation is ignored,
  // until a finger lifts.
  holding_ = true;
  if (delegate) delegate->scrollViewDidBeginHolding(*this);
}

// Fingers

bool TTScrollView::acquireTouch(const std::shared_ptr<UITouch>& touch) {
  // Fills the first free of the two slots. A third finger returns false and is not counted, so
  // touchCount_ stays within 0..2.
  if (!touch1_) {
    touch1_ = touch;
  } else if (!touch2_) {
    touch2_ = touch;
  } else {
    return false;
  }
  ++touchCount_;
  return true;
}

// Returns the other tracked finger, which may be null, or nullptr for an untracked touch. The
// count drops only for tracked touches.
std::shared_ptr<UITouch> TTScrollView::removeTouch(const std::shared_ptr<UITouch>& touch) {
  if (touch && touch == touch1_) {
    touch1_ = nullptr;
    --touchCount_;
    return touch2_;
  }
  if (touch && touch == touch2_) {
    touch2_ = nullptr;
    --touchCount_;
    return touch1_;
  }
  return nullptr;
}

void TTScrollView::ensureTouches() {
  // Drops fingers whose phase is already Ended but that were never removed, so stale slots do not
  // block new fingers.
  if (touch1_ && touch1_->phase() == UITouchPhaseEnded) removeTouch(touch1_);
  if (touch2_ && touch2_->phase() == UITouchPhaseEnded) removeTouch(touch2_);
}

std::vector<std::shared_ptr<UITouch>> TTScrollView::trackedTouches() const {
  std::vector<std::shared_ptr<UITouch>> touches;
  if (touch1_) touches.push_back(touch1_);
  if (touch2_) touches.push_back(touch2_);
  return touches;
}

void TTScrollView::touchesBegan(const Touches& touches) {
  UIView::touchesBegan(touches);
  ensureTouches();
  // With both slots taken, new touches change nothing, not even a running animation.
  if (touchCount_ == 2) return;
  // A new finger stops any animation without resetting the edges; the stop may still change page
  // if the animation crossed into a neighbour.
  stopAnimation(false);
  for (const auto& touch : touches) {
    // Once both slots are full, the rest of this event's touches are dropped.
    if (!acquireTouch(touch)) break;
    CGPoint point = touchLocation(*touch);
    // The first finger starts a gesture: the touch edges are rebuilt from its point alone, and the
    // current page edges become the baseline that moves are measured against.
    if (touchCount_ == 1) {
      if (delegate) delegate->scrollViewTouchedDown(*this, *touch);
      if (holdsAfterTouchingForInterval != 0) {
        startTimer(holdingTimer_, holdsAfterTouchingForInterval, false,
                   &TTScrollView::holdingTimerFired);
      }
      if (scrollEnabled && !holding_) {
        touchEdges_ = touchStartEdges_ = G::stretchTouchEdges({}, point);
        pageStartEdges_ = pageEdges_;
        renewPosition_ = {touchEdges_.left, touchEdges_.top};
      }
    } else if (scrollEnabled && !holding_) {
      touchEdges_ = G::stretchTouchEdges(touchEdges_, point);
      touchStartEdges_ = touchEdges_;
      pageStartEdges_ = pageEdges_;
    }
    // The second tap of a double tap cancels the pending single-tap report, leaving the double tap
    // to act when the finger lifts.
    if (touch->tapCount() == 2) {
      cancelTimer(tapTimer_);
      tappedTouch_ = nullptr;
    }
  }
  // Zero means no earlier distance, so the first pinch move has nothing to scale against.
  actualDistanceBetweenFingers_ = 0;
  if (touchCount_ == 2) {
    CGPoint a = touchLocation(*touch1_);
    CGPoint b = touchLocation(*touch2_);
    // The midpoint of the two fingers anchors the zoom for the whole pinch: (100,200) and
    // (300,400) give (200,300).
    centerOfFingers_ = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  }
}

void TTScrollView::touchesMoved(const Touches& touches) {
  UIView::touchesMoved(touches);
  // Any motion cancels the holding timer, so holding only begins for a finger that stays still.
  cancelTimer(holdingTimer_);
  // Moves are ignored while the animation or inertia timer runs.
  if (!scrollEnabled || holding_ || touchCount_ == 0 || animationTimer_) return;
  // The first move turns the gesture into a drag and drops a pending tap, so a drag is never
  // reported as a tap.
  if (!dragging_) {
    dragging_ = true;
    cancelTimer(tapTimer_);
    tappedTouch_ = nullptr;
    if (delegate) delegate->scrollViewWillBeginDragging(*this);
  }
  // The touch edges are rebuilt on each move from the tracked fingers' current locations.
  touchEdges_ = {};
  for (const auto& touch : trackedTouches()) {
    touchEdges_ = G::stretchTouchEdges(touchEdges_, touchLocation(*touch));
  }
  const G::Model m = model();
  TTPageEdges proposed = pageEdges_;
  // New page edge = page start + finger displacement. Example: touch start left 100, now 60, page
  // start left 0, giving a proposed left of -40.
  proposed.left = touchEdges_.left - touchStartEdges_.left + pageStartEdges_.left;
  proposed.right = touchEdges_.right - touchStartEdges_.right + pageStartEdges_.right;
  // The vertical edges follow only for a pinch, or for a page already zoomed with zooming allowed;
  // an unzoomed one-finger drag is horizontal.
  if ((touchCount_ == 2 || m.zoomed()) && zoomEnabled && !holding_) {
    proposed.top = touchEdges_.top - touchStartEdges_.top + pageStartEdges_.top;
    proposed.bottom = touchEdges_.bottom - touchStartEdges_.bottom + pageStartEdges_.bottom;
  }
  const G::ResistContext context{touchCount_ == 2, isFirstPage(), isLastPage()};
  TTPageEdges edges;
  if (touchCount_ == 1) {
    edges = G::resistPageEdges(proposed, m, context);
    // Cleared so zooming() reports false during a one-finger drag.
    executingZoomGesture_ = false;
  } else if (zoomEnabled && !holding_) {
    CGPoint a = touchLocation(*touch1_);
    CGPoint b = touchLocation(*touch2_);
    CGFloat distance = std::hypot(a.x - b.x, a.y - b.y);
    distanceBetweenFingers_ = distance;
    std::optional<CGFloat> scale = G::zoomScaleForFingerDistances(
        distance, actualDistanceBetweenFingers_, m.zoomFactor(), maximumZoomScale);
    // Kept for the next move, so each move scales only by the change in finger distance since the
    // previous move.
    actualDistanceBetweenFingers_ = distance;
    // Fingers on one point give no scale: the step moves nothing.
    edges = scale ? G::resistPageEdges(G::squareEdgesUsingZoomScale(*scale, centerOfFingers_, m), m,
                                       context)
                  : pageEdges_;
    executingZoomGesture_ = true;
  }
  // The speed is the motion of the touch edges' top-left corner since the last move; touchesEnded
  // uses it to start a glide.
  inertiaSpeed_ = {touchEdges_.left - renewPosition_.x, touchEdges_.top - renewPosition_.y};
  renewPosition_ = {touchEdges_.left, touchEdges_.top};
  // A step that would zoom is dropped when canZoom refuses it, although the speed and reference
  // point were already updated.
  if (G::Model::edgesAreZoomed(edges) && !canZoom()) return;
  pageEdges_ = edges;
  // Zooming state is updated before layout, so the centre page's interaction flag matches the new
  // edges.
  updateZooming(edges);
  setNeedsLayout();
}

void TTScrollView::touchesEnded(const Touches& touches) {
  UIView::touchesEnded(touches);
  cancelTimer(holdingTimer_);
  // Lifting any finger ends holding.
  if (holding_) {
    holding_ = false;
    if (delegate) delegate->scrollViewDidEndHolding(*this);
  }
  for (const auto& touch : touches) {
    // Untracked touches, such as a third finger, are skipped.
    if (touch != touch1_ && touch != touch2_) continue;
    std::shared_ptr<UITouch> remaining = removeTouch(touch);
    if (touchCount_ == 0) {
      // A single tap without a drag reports touched-up at once and tapped after kTapDelay, unless
      // a second tap, a drag or an animation cancels it first.
      if (touch->tapCount() == 1 && !dragging_) {
        executingZoomGesture_ = false;
        if (delegate) delegate->scrollViewTouchedUpInside(*this, *touch);
        tappedTouch_ = touch;
        startTimer(tapTimer_, G::kTapDelay, false, &TTScrollView::tapTimerFired);
      } else if (touch->tapCount() == 2 && canZoom()) {
        if (zoomed()) {
          zoomToFit();
        } else {
          setZoomScale(maximumZoomScale / G::kDoubleTapZoomDivisor, touchLocation(*touch), true);
        }
      }
      // A glide starts only for a zoomed page whose last move was fast enough, with the speed
      // boosted by kInertiaBoost.
      if (scrollEnabled && zoomed() && G::hasInertia(inertiaSpeed_)) {
        inertiaSpeed_ = {inertiaSpeed_.x * G::kInertiaBoost, inertiaSpeed_.y * G::kInertiaBoost};
        pageStartEdges_ = pageEdges_;
        if (delegate) delegate->scrollViewWillBeginDecelerating(*this);
        // If an animation already runs, such as a double-tap zoom just started, no glide timer
        // starts, though will-begin-decelerating was already sent.
        if (!animationTimer_) {
          decelerating_ = true;
          cancelTimer(tapTimer_);
          tappedTouch_ = nullptr;
          startTimer(animationTimer_, G::kAnimationStep, true, &TTScrollView::inertiaStep);
        }
      }
      stopDragging(true);
    } else if (touchCount_ == 1 && remaining) {
      CGPoint point = touchLocation(*remaining);
      touchEdges_ = touchStartEdges_ = G::stretchTouchEdges({}, point);
      pageStartEdges_ = pageEdges_;
      renewPosition_ = {touchEdges_.left, touchEdges_.top};
      executingZoomGesture_ = false;
    }
    // Runs for each lifted finger. startAnimationTo refuses while a timer runs, so a glide or zoom
    // already started is not replaced.
    settleIfNeeded();
  }
}

void TTScrollView::touchesCancelled(const Touches& touches) {
  UIView::touchesCancelled(touches);
  cancelTimer(holdingTimer_);
  for (const auto& touch : touches) removeTouch(touch);
  // While fingers remain, the gesture continues; once the last is cancelled, the page snaps to
  // zero edges without animation.
  if (touchCount_ != 0) return;
  stopAnimation(true);
  stopDragging(false);
  updateZooming({});
  pageEdges_ = {};
  setNeedsLayout();
}

// Edges are changed only if stopping the animation moves the page.
void TTScrollView::cancelTouches() {
  stopAnimation(true);
  stopDragging(false);
  updateZooming({});
  touch1_ = touch2_ = nullptr;
  touchCount_ = 0;
}

void TTScrollView::stopDragging(bool willDecelerate) {
  // The end of a drag is reported once.
  if (!dragging_) return;
  dragging_ = false;
  if (delegate) delegate->scrollViewDidEndDragging(*this, willDecelerate);
}

// Zooming

bool TTScrollView::canZoom() {
  // Already zooming answers yes without asking; otherwise the delegate decides, and no answer
  // counts as yes.
  if (!zoomEnabled || holding_) return false;
  if (zooming_) return true;
  if (delegate) return delegate->scrollViewShouldZoom(*this).value_or(true);
  return true;
}

void TTScrollView::updateZooming(const TTPageEdges& edges) {
  // Zooming begins when the current or the proposed edges are zoomed, and ends only when the
  // current edges are not. The centre page takes no touches while zooming.
  if (!zooming_ && (zoomed() || G::Model::edgesAreZoomed(edges))) {
    zooming_ = true;
    if (auto page = centerPage()) page->userInteractionEnabled = false;
    if (delegate) delegate->scrollViewDidBeginZooming(*this);
  } else if (zooming_ && !zoomed()) {
    zooming_ = false;
    if (auto page = centerPage()) page->userInteractionEnabled = true;
    if (delegate) delegate->scrollViewDidEndZooming(*this);
  }
}

void TTScrollView::setZoomScale(CGFloat scale, CGPoint point, bool animated) {
  if (scale > maximumZoomScale || !zoomEnabled) return;
  TTPageEdges edges = G::squareEdgesUsingZoomScale(scale, point, model());
  // The animated path skips resistance and canZoom; the edges are added as a change to the current
  // ones.
  if (animated) {
    startAnimationTo(edges, G::kZoomDuration);
    return;
  }
  // The direct path applies resistance and the canZoom check, as a pinch move does.
  edges = G::resistPageEdges(edges, model(), {touchCount_ == 2, isFirstPage(), isLastPage()});
  if (G::Model::edgesAreZoomed(edges) && !canZoom()) return;
  pageEdges_ = edges;
  updateZooming(edges);
  setNeedsLayout();
}

void TTScrollView::setZoomScale(CGFloat scale, bool animated) {
  setZoomScale(scale, {pageWidth() / 2, pageHeight() / 2}, animated);
}

void TTScrollView::zoomToFit() {
  // Animating by the negated edges returns the page to zero edges, unzoomed and centred.
  startAnimationTo(ScrollEdgesReversed(pageEdges_), G::kZoomDuration);
}

// Animations

bool TTScrollView::flicked() const {
  return G::flicked(pageEdges_, isFirstPage(), isLastPage(), flipped());
}

TTPageEdges TTScrollView::pageEdgesForAnimation() {
  const G::Model m = model();
  // A pinched page never counts as flicked, and the overflows stay 0 unless it is flicked.
  bool isFlicked = !m.pinched() && flicked();
  CGFloat centerOverflow = 0;
  CGFloat neighbourOverflow = 0;
  if (isFlicked) {
    centerOverflow =
        G::overflowForFrame(frameOfPageAtIndex(centerPageIndex_), orientation_) * m.zoomFactor();
    int target = G::flickTargetIndex(pageEdges_, centerPageIndex_, flipped());
    neighbourOverflow = G::overflowForFrame(frameOfPageAtIndex(target), orientation_);
  }
  return G::pageEdgesForAnimation(m, pageStartEdges_, isFlicked, centerOverflow, neighbourOverflow,
                                  pageSpacing);
}

void TTScrollView::settleIfNeeded() {
  const G::Model m = model();
  // Settles a pinched page at once, and a pulled page only when no finger is down.
  if ((m.pinched() || (touchCount_ == 0 && m.pulled())) && scrollEnabled) {
    startAnimationTo(pageEdgesForAnimation(), flicked() ? G::kFlickDuration : G::kSettleDuration);
  }
}

void TTScrollView::startAnimationTo(const TTPageEdges& change, TimeInterval duration) {
  // Inertia and animation share animationTimer_, so a new animation never interrupts either.
  if (animationTimer_) return;
  // The baseline is captured here because animator adds the change to it.
  pageStartEdges_ = pageEdges_;
  // Zooming state is entered up front when the target change is zoomed.
  updateZooming(change);
  cancelTimer(tapTimer_);
  tappedTouch_ = nullptr;
  animateEdges_ = change;
  animationDuration_ = duration;
  animationStartTime_ = Clock::shared().uptime();
  startTimer(animationTimer_, G::kAnimationStep, true, &TTScrollView::animator);
}

void TTScrollView::animator() {
  // A stopped animation clears the start time, so a stray callback does nothing.
  if (!animationStartTime_) return;
  CGFloat progress =
      G::easeOutProgress(Clock::shared().uptime() - *animationStartTime_, animationDuration_);
  pageEdges_ = ScrollEdgesPlus(pageStartEdges_, animateEdges_, progress);
  setNeedsLayout();
  // The timer keeps running until the eased progress reaches 1.
  if (progress < 1) return;
  layoutIfNeeded();
  stopAnimation(false);
  // The page change the stop made is laid out (and announced) before deceleration ends, so
  // the delegate hears the move first.
  layoutIfNeeded();
  if (delegate) delegate->scrollViewDidEndDecelerating(*this);
}

void TTScrollView::inertiaStep() {
  G::Model m = model();
  // The geometry advances the model's edges and the speed together and reports when the glide has
  // run out.
  bool done = G::inertiaStep(inertiaSpeed_, m, decelerationRate);
  pageEdges_ = m.edges;
  updateZooming(pageEdges_);
  setNeedsLayout();
  if (!done) return;
  // When the glide ends, the speed is cleared, the delegate is told, and a page left pulled is
  // settled.
  stopAnimation(false);
  decelerating_ = false;
  inertiaSpeed_ = {};
  if (delegate) delegate->scrollViewDidEndDecelerating(*this);
  settleIfNeeded();
}

void TTScrollView::stopAnimation(bool resetEdges) {
  // Only a running animation ends in a page change: a finger landing mid-drag leaves the page.
  if (!animationTimer_) return;
  cancelTimer(animationTimer_);
  // Clearing the start time makes any animator call after this stop return early.
  animationStartTime_.reset();
  decelerating_ = false;
  updateZooming({});
  const G::Model m = model();
  // When the edges show a different page or are pinched, the ring moves to that page and the edges
  // are rebased.
  int index = G::realPageIndex(m, centerPageIndex_, isFirstPage(), isLastPage());
  if (index != centerPageIndex_ || m.pinched()) moveToPageAtIndex(index, resetEdges);
}

}  // namespace lumra
