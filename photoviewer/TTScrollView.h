#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "photoviewer/TTPageGeometry.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class NSTimer;
class TTScrollView;
class UIImage;
class UITouch;

// A page of the scroll view: any view that can be given a picture (the ring resets a page that
// leaves it to the default picture).
class TTScrollViewPage {
 public:
  virtual ~TTScrollViewPage() = default;
  virtual void setImage(std::shared_ptr<UIImage> image) = 0;
};

// The pages of a scroll view; all required. Not owned by the view.
class TTScrollViewDataSource {
 public:
  virtual ~TTScrollViewDataSource() = default;
  virtual int numberOfPagesInScrollView(TTScrollView& scrollView) = 0;
  // A page for the index, taken from dequeueReusablePage when one is there.
  virtual std::shared_ptr<UIView> scrollViewPageAtIndex(TTScrollView& scrollView, int index) = 0;
  // The page content's natural size; a zero side means none is given.
  virtual CGSize scrollViewSizeOfPageAtIndex(TTScrollView& scrollView, int index) = 0;
};

// What the scroll view tells its delegate. Only the page move is required; the questions answer
// nullopt ("not answered") by default. Not owned by the view.
class TTScrollViewDelegate {
 public:
  virtual ~TTScrollViewDelegate() = default;
  virtual void scrollViewDidMoveToPageAtIndex(TTScrollView& scrollView, int pageIndex) = 0;
  virtual void scrollViewWillRotate(TTScrollView&, int /*orientation*/) {}
  virtual void scrollViewDidRotate(TTScrollView&) {}
  virtual void scrollViewWillBeginDragging(TTScrollView&) {}
  virtual void scrollViewDidEndDragging(TTScrollView&, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(TTScrollView&) {}
  virtual void scrollViewDidEndDecelerating(TTScrollView&) {}
  virtual std::optional<bool> scrollViewShouldZoom(TTScrollView&) { return std::nullopt; }
  virtual void scrollViewDidBeginZooming(TTScrollView&) {}
  virtual void scrollViewDidEndZooming(TTScrollView&) {}
  virtual void scrollViewTouchedDown(TTScrollView&, UITouch&) {}
  virtual void scrollViewTouchedUpInside(TTScrollView&, UITouch&) {}
  virtual void scrollViewTapped(TTScrollView&, UITouch&) {}
  virtual void scrollViewDidBeginHolding(TTScrollView&) {}
  virtual void scrollViewDidEndHolding(TTScrollView&) {}
  virtual std::optional<bool> scrollViewShouldAutorotateToInterfaceOrientation(
      TTScrollView&, int /*orientation*/) {
    return std::nullopt;
  }
};

// A row of pages, one fitted in the view and its neighbours beside it, moved by the view's own
// touch handling: one finger drags and pans, two pinch, a double tap zooms, and a release
// settles the page, turns it or lets a zoomed page glide. Everything derives from the page
// edges (TTPageGeometry). Main thread only; timers run on the main run loop.
class TTScrollView : public UIView {
 public:
  explicit TTScrollView(CGRect frame = CGRectZero);
  ~TTScrollView() override;
  const char* className() const override { return "TTScrollView"; }

  bool scrollEnabled = true;
  bool zoomEnabled = true;
  bool rotateEnabled = true;
  CGFloat pageSpacing = 40;
  // Seconds after touch-down until holding begins; 0 never.
  TimeInterval holdsAfterTouchingForInterval = 0;
  CGFloat maximumZoomScale = 4;
  CGFloat decelerationRate = 0.9;
  // Seconds of an animated page change.
  TimeInterval centerPageAnimationDuration = 0.3;

  TTScrollViewDelegate* delegate = nullptr;
  TTScrollViewDataSource* dataSource() const { return dataSource_; }
  // Stores the source and reloads.
  void setDataSource(TTScrollViewDataSource* dataSource);
  void reloadData();

  int centerPageIndex() const { return centerPageIndex_; }
  // Moves without animation, keeping the edges while fingers are down.
  void setCenterPageIndex(int index);
  void setCenterPageIndexAnimated(int index, bool animated);
  int orientation() const { return orientation_; }
  // Turns the pages to 1..6 (animated over 0.3 s); the same value or one outside does nothing.
  void setOrientation(int orientation, bool animated = true);

  int numberOfPages() const;
  std::shared_ptr<UIView> centerPage();
  // The page at an index within one of the centre, if it is in the ring (none is made).
  std::shared_ptr<UIView> pageAtIndex(int index);
  // The centre page and its neighbours that exist, made when needed.
  std::map<int, std::shared_ptr<UIView>> visiblePages();
  // The last page put aside, taken out of the queue; nullptr when none.
  std::shared_ptr<UIView> dequeueReusablePage();

  bool zoomed() const { return model().zoomed(); }
  bool zooming() const { return executingZoomGesture_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  bool holding() const { return holding_; }
  CGFloat zoomScale() const { return model().zoomFactor(); }

  // Zooms to `scale` keeping `point` (page coordinates) in place; above the maximum, or with
  // zooming off, nothing happens. The animated form adds the edges to the current ones.
  void setZoomScale(CGFloat scale, CGPoint point, bool animated);
  void setZoomScale(CGFloat scale, bool animated = true);
  void zoomToFit();
  // Drops the fingers and any animation; the page stays where the edges say.
  void cancelTouches();

  // The page model now (for tests and the viewer).
  const TTPageEdges& pageEdges() const { return pageEdges_; }
  CGFloat pageWidth() const;
  CGFloat pageHeight() const;
  bool flipped() const { return TTPageGeometry::isFlipped(orientation_); }
  // The fitted frame of a page in this view.
  CGRect frameOfPageAtIndex(int index);
  std::size_t queuedPageCount() const { return pageQueue_.size(); }

  void layoutSubviews() override;
  void didMoveToSuperview() override;
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 private:
  TTPageGeometry::Model model() const;
  bool isFirstPage() const { return centerPageIndex_ == 0; }
  bool isLastPage() const { return centerPageIndex_ + 1 >= numberOfPages(); }
  CGPoint touchLocation(const UITouch& touch) const;
  std::shared_ptr<UIView> pageAtIndexCreate(int index, bool create);
  int slotForIndex(int index, int reference) const;
  void enqueuePageAtIndex(int index);
  void enqueueAllPages();
  void moveToPageAtIndex(int index, bool resetEdges, bool animated = false);
  void adjustPageEdgesForPageAtIndex(int index);
  void layoutPage();
  void layoutAdjacentPages();
  void deviceOrientationDidChange();
  void rotationDidStop();

  bool acquireTouch(const std::shared_ptr<UITouch>& touch);
  std::shared_ptr<UITouch> removeTouch(const std::shared_ptr<UITouch>& touch);
  void ensureTouches();
  std::vector<std::shared_ptr<UITouch>> trackedTouches() const;
  bool canZoom();
  void updateZooming(const TTPageEdges& edges);
  void startAnimationTo(const TTPageEdges& change, TimeInterval duration);
  void animator();
  void inertiaStep();
  void stopAnimation(bool resetEdges);
  void stopDragging(bool willDecelerate);
  void settleIfNeeded();
  TTPageEdges pageEdgesForAnimation();
  bool flicked() const;
  void startTimer(std::shared_ptr<NSTimer>& slot, TimeInterval interval, bool repeats,
                  void (TTScrollView::*step)());
  static void cancelTimer(std::shared_ptr<NSTimer>& timer);
  void tapTimerFired();
  void holdingTimerFired();

  int centerPageIndex_ = 0;
  int visiblePageIndex_ = -1;
  int orientation_ = 1;
  TTScrollViewDataSource* dataSource_ = nullptr;
  int maxPages_ = 3;
  std::vector<std::shared_ptr<UIView>> pages_;
  std::vector<std::shared_ptr<UIView>> pageQueue_;
  int pageArrayIndex_ = 0;
  std::shared_ptr<NSTimer> tapTimer_;
  std::shared_ptr<NSTimer> holdingTimer_;
  std::shared_ptr<NSTimer> animationTimer_;
  std::shared_ptr<UITouch> tappedTouch_;
  std::optional<TimeInterval> animationStartTime_;
  TimeInterval animationDuration_ = 0;
  TTPageEdges animateEdges_;
  CGPoint inertiaSpeed_;
  CGPoint renewPosition_;
  CGPoint centerOfFingers_;
  CGFloat actualDistanceBetweenFingers_ = 0;
  CGFloat distanceBetweenFingers_ = 0;
  TTPageEdges pageEdges_;
  TTPageEdges pageStartEdges_;
  TTPageEdges touchEdges_;
  TTPageEdges touchStartEdges_;
  unsigned touchCount_ = 0;
  bool nextLayoutAnimated_ = false;
  std::shared_ptr<UITouch> touch1_;
  std::shared_ptr<UITouch> touch2_;
  bool dragging_ = false;
  bool decelerating_ = false;
  bool zooming_ = false;
  bool executingZoomGesture_ = false;
  bool holding_ = false;
};

}  // namespace lumra
