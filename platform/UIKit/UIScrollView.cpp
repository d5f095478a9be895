/*
 * Moves a scroll view's bounds origin, its content offset, in response to code, simulated drags
 * and real touches. The touch handlers follow one finger; once it passes the slop they call
 * beginDragging, then dragBy on each move, then endDragging with the average velocity. Animation
 * completions hold weak pointers and report ends to the delegate. Every offset change goes through
 * setContentOffset, which also schedules layout.
 */
#include "platform/UIKit/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/UIKit/UITouch.h"

namespace lumra {

namespace {
// The longest step of a simulated drag, in points.
constexpr CGFloat kDragStep = 10;
// How far a finger moves before it drags rather than taps.
constexpr CGFloat kTouchSlop = 10;
}  // namespace

void UIScrollView::setContentOffset(CGPoint offset) {
  CGRect b = bounds();
  b.origin = offset;
  setBounds(b);
  // Content that depends on the offset (table rows) is laid out on the next pass.
  setNeedsLayout();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void UIScrollView::setContentOffsetAnimated(CGPoint offset, bool animated) {
  if (!animated) {
    setContentOffset(offset);
    return;
  }
  // The completion holds only a weak pointer, so a view released before it fires is not kept alive
  // and gets no callback.
  std::weak_ptr<UIView> weak = weak_from_this();
  animateWithDuration(
      kSettleDuration, [&] { setContentOffset(offset); },
      [weak](bool) {
        auto self = std::static_pointer_cast<UIScrollView>(weak.lock());
        if (self && self->delegate_) {
          self->delegate_->scrollViewDidEndScrollingAnimation(*self);
        }
      });
}

bool UIScrollView::scrollToTopAsUser() {
  if (!scrollsToTop) return false;
  // Compared with false, so an unanswered nullopt counts as yes.
  if (delegate_ && delegate_->scrollViewShouldScrollToTop(*this) == false) return false;
  std::weak_ptr<UIView> weak = weak_from_this();
  // The horizontal offset stays put; with a top inset of 64, the top is y = -64.
  const CGPoint top{contentOffset().x, minimumContentOffset().y};
  animateWithDuration(
      kSettleDuration, [&] { setContentOffset(top); },
      [weak](bool) {
        auto self = std::static_pointer_cast<UIScrollView>(weak.lock());
        if (self && self->delegate_) self->delegate_->scrollViewDidScrollToTop(*self);
      });
  return true;
}

CGPoint UIScrollView::minimumContentOffset() const {
  // A top inset of 20 lets the offset reach -20, showing 20 points above the content.
  return {-contentInset.left, -contentInset.top};
}

CGPoint UIScrollView::maximumContentOffset() const {
  CGPoint low = minimumContentOffset();
  CGSize size = bounds().size;
  // Never below the minimum: content 100 high in bounds 300 tall gives 100 - 300 = -200, so the
  // minimum 0 wins and nothing scrolls.
  return {std::max(low.x, contentSize.width + contentInset.right - size.width),
          std::max(low.y, contentSize.height + contentInset.bottom - size.height)};
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) const {
  CGPoint low = minimumContentOffset(), high = maximumContentOffset();
  return {std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated) {
  CGPoint offset = contentOffset();
  CGSize size = bounds().size;
  // Each axis moves only when the rect sticks out, bringing the nearer edge into view. With bounds
  // 320 wide at x 0 and a rect at x 300 that is 50 wide, offset.x becomes 350 - 320 = 30.
  if (rect.origin.x < offset.x) {
    offset.x = rect.origin.x;
  } else if (rect.origin.x + rect.size.width > offset.x + size.width) {
    offset.x = rect.origin.x + rect.size.width - size.width;
  }
  if (rect.origin.y < offset.y) {
    offset.y = rect.origin.y;
  } else if (rect.origin.y + rect.size.height > offset.y + size.height) {
    offset.y = rect.origin.y + rect.size.height - size.height;
  }
  offset = clampedOffset(offset);
  if (offset == contentOffset()) return;
  setContentOffsetAnimated(offset, animated);
}

void UIScrollView::setZoomScale(CGFloat scale, bool) {
  // The upper bound is raised to the minimum, so std::clamp never gets a reversed range when
  // maximumZoomScale is below minimumZoomScale.
  zoomScale_ = std::clamp(scale, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
  if (delegate_) delegate_->scrollViewDidZoom(*this);
}

void UIScrollView::beginDragging() {
  // A repeated call during a drag does nothing, so the delegate hears scrollViewWillBeginDragging
  // once per drag.
  if (!scrollEnabled || dragging_) return;
  tracking_ = true;
  dragging_ = true;
  decelerating_ = false;
  if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
}

void UIScrollView::dragBy(CGPoint translation) {
  if (!dragging_) return;
  CGPoint offset = contentOffset();
  offset.x -= translation.x;
  offset.y -= translation.y;
  if (!bounces) offset = clampedOffset(offset);
  setContentOffset(offset);
}

void UIScrollView::endDragging(CGPoint velocity) {
  if (!dragging_) return;
  // Holds the view alive in case a delegate callback below drops its last owner.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  tracking_ = false;
  dragging_ = false;
  // Outside the content it springs back, which is a deceleration too.
  bool flick = std::max(std::fabs(velocity.x), std::fabs(velocity.y)) >= kFlickSpeed;
  auto settled = [this, velocity] {
    return pagingEnabled ? pageOffset(velocity) : clampedOffset(contentOffset());
  };
  // Decelerates on a flick, or when the offset is not where it would settle. Released at y = -40
  // with no inset, the settled y is 0, so it decelerates.
  bool decelerate = flick || !(settled() == contentOffset());
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, decelerate);
  if (!decelerate) return;
  decelerating_ = true;
  if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
  std::weak_ptr<UIView> weak = weak_from_this();
  animateWithDuration(
      // Settled after the delegate's word: it may have changed the insets.
      kSettleDuration, [&] { setContentOffset(settled()); },
      [weak](bool) {
        auto self = std::static_pointer_cast<UIScrollView>(weak.lock());
        // beginDragging clears decelerating_, so a completion left over from before a new drag
        // reports nothing.
        if (!self || !self->decelerating_) return;
        self->decelerating_ = false;
        if (self->delegate_) self->delegate_->scrollViewDidEndDecelerating(*self);
      });
}

CGPoint UIScrollView::pageOffset(CGPoint velocity) const {
  // A flick turns to the next page in its direction; a slow release settles on the nearest.
  auto settle = [](CGFloat offset, CGFloat page, CGFloat speed) {
    // Bounds of zero size on an axis leave that axis where it is, avoiding a division by zero.
    if (page <= 0) return offset;
    const CGFloat position = offset / page;
    // Offset 450 with pages of 320 gives position 1.41. A negative-speed flick takes the ceiling,
    // 640; a positive one the floor, 320; a slow release rounds to 320.
    if (speed <= -kFlickSpeed) return std::ceil(position) * page;
    if (speed >= kFlickSpeed) return std::floor(position) * page;
    return std::round(position) * page;
  };
  const CGSize size = bounds().size;
  const CGPoint offset = contentOffset();
  return clampedOffset(
      {settle(offset.x, size.width, velocity.x), settle(offset.y, size.height, velocity.y)});
}

void UIScrollView::drag(CGPoint translation, TimeInterval duration) {
  beginDragging();
  if (!dragging_) return;
  CGFloat longest = std::max(std::fabs(translation.x), std::fabs(translation.y));
  // No step moves more than kDragStep: a 25-point drag takes ceil(2.5) = 3 steps, and a zero drag
  // still takes one.
  int steps = std::max(1, static_cast<int>(std::ceil(longest / kDragStep)));
  // Each step aims at its point on the path, so the last lands exactly on the end.
  CGPoint start = contentOffset();
  for (int i = 1; i <= steps; ++i) {
    CGPoint target = {start.x - translation.x * i / steps, start.y - translation.y * i / steps};
    CGPoint now = contentOffset();
    dragBy({now.x - target.x, now.y - target.y});
  }
  // Guards the division; for any nonzero translation, a zero duration turns into a flick-speed
  // release.
  if (duration <= 0) duration = 1e-3;
  endDragging({translation.x / duration, translation.y / duration});
}

void UIScrollView::touchesBegan(const Touches& touches) {
  if (!finger_ && !touches.empty()) {
    finger_ = touches.front()->identifier();
    fingerStart_ = fingerLast_ = touches.front()->locationInWindow();
    fingerStartTime_ = touches.front()->timestamp();
  }
  UIView::touchesBegan(touches);
}

void UIScrollView::touchesMoved(const Touches& touches) {
  for (const std::shared_ptr<UITouch>& touch : touches) {
    if (!finger_ || touch->identifier() != *finger_) continue;
    const CGPoint now = touch->locationInWindow();
    if (!dragging_ && scrollEnabled &&
        std::max(std::fabs(now.x - fingerStart_.x), std::fabs(now.y - fingerStart_.y)) >=
            kTouchSlop) {
      beginDragging();
      // The finger is the scroll view's now: whoever saw it go down hears it was cancelled.
      if (dragging_) UIView::touchesCancelled(touches);
    }
    if (dragging_) {
      // The first move after the slop includes the distance already travelled, since fingerLast_
      // still holds the start point.
      dragBy({now.x - fingerLast_.x, now.y - fingerLast_.y});
      fingerLast_ = now;
      return;
    }
  }
  UIView::touchesMoved(touches);
}

void UIScrollView::touchesEnded(const Touches& touches) {
  for (const std::shared_ptr<UITouch>& touch : touches) {
    if (!finger_ || touch->identifier() != *finger_) continue;
    finger_.reset();
    // A finger that never dragged falls through to the responder chain as a tap.
    if (!dragging_) break;
    const CGPoint end = touch->locationInWindow();
    // The velocity is the average over the whole touch, from touch-down to lift, not the speed of
    // the last move.
    const TimeInterval duration = std::max(1e-3, touch->timestamp() - fingerStartTime_);
    endDragging({(end.x - fingerStart_.x) / duration, (end.y - fingerStart_.y) / duration});
    return;
  }
  UIView::touchesEnded(touches);
}

void UIScrollView::touchesCancelled(const Touches& touches) {
  finger_.reset();
  if (dragging_) {
    // A zero velocity is never a flick, so the view settles only if it is outside the content or
    // off a page.
    endDragging();
    return;
  }
  UIView::touchesCancelled(touches);
}

}  // namespace lumra
