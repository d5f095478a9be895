#pragma once

#include <memory>
#include <optional>

#include "platform/UIKit/UIGeometry.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class UIScrollView;

// Optional scroll callbacks.
class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView&) {}
  virtual void scrollViewWillBeginDragging(UIScrollView&) {}
  virtual void scrollViewDidEndDragging(UIScrollView&, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(UIScrollView&) {}
  virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) {}
  virtual void scrollViewDidZoom(UIScrollView&) {}
  // Whether a tap on the status bar may scroll to the top; unanswered means yes.
  virtual std::optional<bool> scrollViewShouldScrollToTop(UIScrollView&) { return std::nullopt; }
  virtual void scrollViewDidScrollToTop(UIScrollView&) {}
};

// A view whose bounds origin (the content offset) moves over a larger content. User drags are
// driven with beginDragging / dragBy / endDragging (or drag for the whole gesture): the offset
// follows the finger beyond the edges. A release outside the content (insets included) or at
// flick speed decelerates: the view settles inside the content at once and reports the end of
// the deceleration after 0.3 s on the clock.
class UIScrollView : public UIView {
 public:
  static constexpr TimeInterval kSettleDuration = 0.3;
  // Release speeds from this many points per second on are flicks.
  static constexpr CGFloat kFlickSpeed = 300;

  explicit UIScrollView(CGRect frame = CGRectZero) : UIView(frame) { clipsToBounds = true; }
  const char* className() const override { return "UIScrollView"; }

  CGSize contentSize;
  UIEdgeInsets contentInset;
  UIEdgeInsets scrollIndicatorInsets;
  bool scrollEnabled = true;
  bool pagingEnabled = false;
  bool bounces = true;
  bool alwaysBounceVertical = false;
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  bool scrollsToTop = true;
  bool directionalLockEnabled = false;
  CGFloat minimumZoomScale = 1;
  CGFloat maximumZoomScale = 1;

  UIScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIScrollViewDelegate* delegate) { delegate_ = delegate; }

  CGPoint contentOffset() const { return bounds().origin; }
  // Moves the content and tells the delegate scrollViewDidScroll.
  void setContentOffset(CGPoint offset);
  // Animated, the end is reported by scrollViewDidEndScrollingAnimation after 0.3 s.
  void setContentOffsetAnimated(CGPoint offset, bool animated);
  // Scrolls the least needed to show `rect` (content coordinates).
  void scrollRectToVisible(CGRect rect, bool animated);
  // The offsets the content may rest at, from the content size, bounds and insets.
  CGPoint minimumContentOffset() const;
  CGPoint maximumContentOffset() const;

  // What a tap on the status bar does: unless scrollsToTop is off or the delegate refuses, the
  // content scrolls to its top over 0.3 s and the delegate hears scrollViewDidScrollToTop there.
  bool scrollToTopAsUser();

  CGFloat zoomScale() const { return zoomScale_; }
  // Clamped to the minimum and maximum; tells the delegate scrollViewDidZoom.
  void setZoomScale(CGFloat scale, bool animated = false);

  bool isTracking() const { return tracking_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }

  // A user drag, in steps. A finger moving by `translation` moves the offset the other way.
  void beginDragging();
  void dragBy(CGPoint translation);
  // Lets go with the finger's `velocity` in points per second. With paging, the view settles on
  // a page boundary (a flick turns one page its way) and reports the deceleration.
  void endDragging(CGPoint velocity = CGPointZero);
  // The whole gesture: begin, moves of at most 10 points each, and a release at the speed of
  // `translation` over `duration` seconds (the clock is not advanced).
  void drag(CGPoint translation, TimeInterval duration = 0.5);

  // A finger on the view: once it has moved past a small slop it drags the content (and the
  // touches stay here); a touch that never moved goes on up the responder chain as a tap.
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 private:
  CGPoint clampedOffset(CGPoint offset) const;
  // Where a paging view released at `velocity` settles.
  CGPoint pageOffset(CGPoint velocity) const;

  UIScrollViewDelegate* delegate_ = nullptr;
  // The finger that may drag: where (window coordinates) and when it went down, and where it
  // was last.
  std::optional<std::uint64_t> finger_;
  CGPoint fingerStart_{};
  CGPoint fingerLast_{};
  TimeInterval fingerStartTime_ = 0;
  CGFloat zoomScale_ = 1;
  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
};

}  // namespace lumra
