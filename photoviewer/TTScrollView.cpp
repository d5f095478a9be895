/*
 * Builds and lays out the scroll view's ring of three page slots (the centre page and its
 * neighbours), filled from the data source, with pages that leave the ring put on a reuse queue.
 * All placement derives from the page edges through model(): layoutSubviews places the centre
 * page, scaled and rotated when zoomed, and puts each neighbour one page width plus spacing plus
 * overflows beyond the centre page's edges. moveToPageAtIndex shifts the ring by one slot for a
 * neighbour and reloads everything for a longer jump. The delegate hears of the new centre at the
 * next layout, once that page exists. Device orientation notifications become animated relayouts.
 */
#include "photoviewer/TTScrollView.h"

#include <cmath>

#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTURLCache.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UITouch.h"

namespace lumra {

namespace G = TTPageGeometry;

namespace {

constexpr const char* kPageAnimationID = "pageAnimation";
constexpr TimeInterval kRotationAnimationDuration = 0.3;
constexpr const char* kScrollViewDefaultImageURL = "bundle://photoDefault.png";

// The turn of the pages for an orientation, as rotateTransformForOrientation makes it.
CGFloat RotationAngle(int orientation) {
  switch (orientation) {
    case 2:
      return -M_PI;
    case 3:
      return M_PI / 2;
    case 4:
      return 3 * M_PI / 2;
    default:
      return 0;
  }
}

// Moves the origin by the offset and keeps the size.
CGRect PageFrameOffset(CGRect rect, CGPoint by) {
  return {{rect.origin.x + by.x, rect.origin.y + by.y}, rect.size};
}

}  // namespace

// Three slots, matching maxPages_, hold the centre page and its two neighbours.
TTScrollView::TTScrollView(CGRect frame) : UIView(frame), pages_(3) {
  clipsToBounds = true;
  multipleTouchEnabled = true;
  userInteractionEnabled = true;
  // The block captures the raw this; the destructor removes the observer so it is never called on
  // a destroyed view.
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { deviceOrientationDidChange(); },
      UIDeviceOrientationDidChangeNotification, nullptr);
}

// Invalidating the timers stops them from firing after this point, even though their callbacks
// already hold only weak references.
TTScrollView::~TTScrollView() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  delegate = nullptr;
  cancelTimer(animationTimer_);
  cancelTimer(tapTimer_);
  cancelTimer(holdingTimer_);
}

// Model and geometry

CGFloat TTScrollView::pageWidth() const {
  CGSize size = frame().size;
  // Landscape swaps the sides, so page width and height are measured along the turned page: a
  // 320×480 frame in landscape gives a page width of 480.
  return G::isLandscape(orientation_) ? size.height : size.width;
}

CGFloat TTScrollView::pageHeight() const {
  CGSize size = frame().size;
  return G::isLandscape(orientation_) ? size.width : size.height;
}

G::Model TTScrollView::model() const { return {pageEdges_, pageWidth(), pageHeight(), flipped()}; }

int TTScrollView::numberOfPages() const {
  // With no data source there are no pages. The const_cast is there because the data source takes
  // a non-const view.
  return dataSource_ ? dataSource_->numberOfPagesInScrollView(const_cast<TTScrollView&>(*this)) : 0;
}

CGRect TTScrollView::frameOfPageAtIndex(int index) {
  CGSize size{pageWidth(), pageHeight()};
  if (dataSource_) {
    CGSize given = dataSource_->scrollViewSizeOfPageAtIndex(*this, index);
    // A natural size is used only when both sides are non-zero; otherwise the page is fitted as a
    // full-page size.
    if (given.width != 0 && given.height != 0) size = given;
  }
  return G::fittedFrame(size, frame().size, orientation_, isPadDevice());
}

CGPoint TTScrollView::touchLocation(const UITouch& touch) const {
  // Converts view coordinates into page coordinates for the current orientation, so that touch
  // edges and page edges share one frame.
  CGPoint p = touch.locationInView(this);
  return G::offsetForOrientation(p.x, p.y, orientation_);
}

// The page ring

void TTScrollView::setDataSource(TTScrollViewDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void TTScrollView::reloadData() {
  // With no data source nothing changes. Otherwise every page is queued, and visiblePageIndex_ is
  // set to -1 so the next layout announces the centre page again. The edges go back to zero and
  // any fingers and animation are dropped.
  if (!dataSource_) return;
  enqueueAllPages();
  visiblePageIndex_ = -1;
  pageStartEdges_ = pageEdges_ = {};
  cancelTouches();
  setNeedsLayout();
}

int TTScrollView::slotForIndex(int index, int reference) const {
  // A negative slot means the index is outside the ring around the reference page.
  return G::arrayIndexForPageIndex(index, reference, numberOfPages(), pageArrayIndex_, maxPages_);
}

std::shared_ptr<UIView> TTScrollView::pageAtIndexCreate(int index, bool create) {
  int slot = slotForIndex(index, centerPageIndex_);
  if (slot < 0) return nullptr;
  // An existing page is returned even when create is false. Only a fresh page from the data source
  // is added as a subview and stored.
  if (pages_[slot]) return pages_[slot];
  if (!create || !dataSource_) return nullptr;
  auto page = dataSource_->scrollViewPageAtIndex(*this, index);
  if (!page) return nullptr;
  page->multipleTouchEnabled = true;
  page->userInteractionEnabled = true;
  addSubview(page);
  pages_[slot] = page;
  return page;
}

std::shared_ptr<UIView> TTScrollView::centerPage() {
  return pageAtIndexCreate(centerPageIndex_, true);
}

std::shared_ptr<UIView> TTScrollView::pageAtIndex(int index) {
  return pageAtIndexCreate(index, false);
}

std::map<int, std::shared_ptr<UIView>> TTScrollView::visiblePages() {
  std::map<int, std::shared_ptr<UIView>> pages;
  for (int index : {centerPageIndex_ - 1, centerPageIndex_, centerPageIndex_ + 1}) {
    if (auto page = pageAtIndexCreate(index, true)) pages[index] = page;
  }
  return pages;
}

std::shared_ptr<UIView> TTScrollView::dequeueReusablePage() {
  if (pageQueue_.empty()) return nullptr;
  // Pages are reused last-in first-out.
  auto page = pageQueue_.back();
  pageQueue_.pop_back();
  return page;
}

void TTScrollView::enqueuePageAtIndex(int index) {
  int slot = slotForIndex(index, centerPageIndex_);
  if (slot < 0 || !pages_[slot]) return;
  auto page = pages_[slot];
  // Only pages implementing TTScrollViewPage are reset to the default picture before they are
  // queued.
  if (auto* target = dynamic_cast<TTScrollViewPage*>(page.get())) {
    target->setImage(TTURLCache::sharedCache()->imageForURL(kScrollViewDefaultImageURL));
  }
  pageQueue_.push_back(page);
  pages_[slot] = nullptr;
  page->removeFromSuperview();
}

// Unlike enqueuePageAtIndex, this path queues pages without resetting their picture.
void TTScrollView::enqueueAllPages() {
  for (auto& page : pages_) {
    if (!page) continue;
    pageQueue_.push_back(page);
    // The page is moved out of its slot before removeFromSuperview, so the slot is already empty
    // by then.
    auto leaving = std::move(page);
    page = nullptr;
    leaving->removeFromSuperview();
  }
}

// The edges are reset only when no finger is down, so a move made mid-gesture keeps the drag where
// it is.
void TTScrollView::setCenterPageIndex(int index) { moveToPageAtIndex(index, touchCount_ == 0); }

void TTScrollView::setCenterPageIndexAnimated(int index, bool) {
  bool animated = index <= centerPageIndex_ + 1 || index + centerPageIndex_ < 2;
  moveToPageAtIndex(index, touchCount_ == 0, animated);
}

void TTScrollView::moveToPageAtIndex(int index, bool resetEdges, bool animated) {
  // Indices outside 0..numberOfPages()-1 are ignored.
  if (index < 0 || index >= numberOfPages()) return;
  // A reset puts the page at zero edges. Otherwise a change of page shifts the edges by the
  // distance between the two pages, so the content does not jump on screen.
  if (resetEdges) {
    pageStartEdges_ = pageEdges_ = {};
    zooming_ = false;
    setNeedsLayout();
  } else if (index != centerPageIndex_) {
    adjustPageEdgesForPageAtIndex(index);
    zooming_ = false;
  }
  // For the same index only the edge handling above runs.
  if (index == centerPageIndex_) return;
  // A step of one queues the page that falls off the far side, and its slot is reused. Any longer
  // jump reloads the whole ring, which also cancels touches and zeroes the edges.
  if (index == centerPageIndex_ + 1) {
    enqueuePageAtIndex(centerPageIndex_ - 1);
  } else if (index == centerPageIndex_ - 1) {
    enqueuePageAtIndex(centerPageIndex_ + 1);
  } else {
    reloadData();
  }
  // The new slot is computed against the old centre before centerPageIndex_ changes; reversing
  // these two lines would compute it against the new centre.
  pageArrayIndex_ = slotForIndex(index, centerPageIndex_);
  centerPageIndex_ = index;
  setNeedsLayout();
  // Read and cleared by the next layoutSubviews, so only that one layout animates.
  nextLayoutAnimated_ = animated;
}

void TTScrollView::adjustPageEdgesForPageAtIndex(int index) {
  const G::Model m = model();
  // Example: with a page width of 320, spacing of 40 and no overflows, the edges shift by 360. The
  // centre page's overflow is scaled by the zoom and the target page's is not.
  CGFloat overflow =
      G::overflowForFrame(frameOfPageAtIndex(centerPageIndex_), orientation_) * m.zoomFactor() +
      G::overflowForFrame(frameOfPageAtIndex(index), orientation_);
  CGFloat distance = m.pageWidth + pageSpacing + overflow;
  pageEdges_ = pageStartEdges_ =
      G::adjustedEdgesForPageChange(pageEdges_, index, centerPageIndex_, distance, flipped());
}

// Layout

void TTScrollView::layoutSubviews() {
  layoutPage();
  layoutAdjacentPages();
  // The page move is announced once per new centre, and only after its page exists, so a centre
  // with no page stays unannounced until one appears.
  if (centerPageIndex_ != visiblePageIndex_ && pageAtIndex(centerPageIndex_)) {
    visiblePageIndex_ = centerPageIndex_;
    if (delegate) delegate->scrollViewDidMoveToPageAtIndex(*this, centerPageIndex_);
  }
  nextLayoutAnimated_ = false;
}

void TTScrollView::layoutPage() {
  auto page = centerPage();
  if (!page) return;
  const G::Model m = model();
  CGPoint offset = G::offsetForOrientation(pageEdges_.left, pageEdges_.top, orientation_);
  CGRect fitted = frameOfPageAtIndex(centerPageIndex_);
  CGRect frame;
  // When zoomed, the page is translated, scaled and rotated, and its frame scaled to match.
  // Example: at a zoom of 2, a fitted origin of (10,20) with an offset of (5,0) gives an origin of
  // (25,40).
  if (m.zoomed()) {
    CGFloat z = m.zoomFactor();
    page->setTransform(CGAffineTransformRotate(
        CGAffineTransformScale(CGAffineTransformMakeTranslation(offset.x, offset.y), z, z),
        RotationAngle(orientation_)));
    frame = {{z * fitted.origin.x + offset.x, z * fitted.origin.y + offset.y},
             {z * fitted.size.width, z * fitted.size.height}};
  } else {
    page->setTransform(rotateTransformForOrientation(orientation_));
    frame = {{fitted.origin.x + offset.x, fitted.origin.y + offset.y}, fitted.size};
  }
  // The centre page's frame change runs inside an animation block only when the last page move
  // asked for one.
  if (nextLayoutAnimated_) {
    UIView::beginAnimations(kPageAnimationID);
    UIView::setAnimationDuration(centerPageAnimationDuration);
  }
  page->setFrame(frame);
  if (nextLayoutAnimated_) UIView::commitAnimations();
}

void TTScrollView::layoutAdjacentPages() {
  const G::Model m = model();
  const CGFloat step = m.pageWidth + pageSpacing;
  // The centre page's overflow is scaled by its zoom so the neighbours stay clear of the enlarged
  // page.
  const CGFloat centerOverflow =
      G::overflowForFrame(frameOfPageAtIndex(centerPageIndex_), orientation_) * m.zoomFactor();
  const CGAffineTransform rotation = rotateTransformForOrientation(orientation_);
  for (int side : {-1, 1}) {
    int index = centerPageIndex_ + side;
    if (index < 0 || index >= numberOfPages()) continue;
    auto page = pageAtIndexCreate(index, true);
    if (!page) continue;
    CGRect fitted = frameOfPageAtIndex(index);
    CGFloat reach = step + centerOverflow + G::overflowForFrame(fitted, orientation_);
    // Flipped orientations swap which side the previous page sits on.
    bool before = (side < 0) != flipped();
    // Neighbours hang off the centre page's current left or right edge, so they follow it while it
    // is dragged.
    CGFloat x = before ? pageEdges_.left - reach : pageEdges_.right + reach;
    CGPoint offset = G::offsetForOrientation(x, 0, orientation_);
    page->setTransform(rotation);
    // The left neighbour animates when the centre index did not go back, and the right one when it
    // did.
    bool animate = nextLayoutAnimated_ && (side < 0 ? centerPageIndex_ >= visiblePageIndex_
                                                    : centerPageIndex_ < visiblePageIndex_);
    if (animate) {
      UIView::beginAnimations(kPageAnimationID);
      UIView::setAnimationDuration(centerPageAnimationDuration);
    }
    page->setFrame(PageFrameOffset(fitted, offset));
    if (animate) UIView::commitAnimations();
    // Neighbours are hidden while the page is pinched.
    page->hidden = m.pinched();
  }
}

// Rotation

void TTScrollView::deviceOrientationDidChange() {
  int orientation = currentInterfaceOrientation();
  if (!rotateEnabled || holding_) return;
  // Only an explicit false blocks the turn; an unanswered question allows it.
  if (delegate &&
      delegate->scrollViewShouldAutorotateToInterfaceOrientation(*this, orientation) == false) {
    return;
  }
  setOrientation(orientation, true);
}

void TTScrollView::setOrientation(int orientation, bool animated) {
  // The same orientation, or one outside 1..6, does nothing, and the delegate hears nothing.
  if (orientation == orientation_ || orientation < 1 || orientation > 6) return;
  if (delegate) delegate->scrollViewWillRotate(*this, orientation);
  orientation_ = orientation;
  if (animated) {
    UIView::beginAnimations("");
    UIView::setAnimationDuration(kRotationAnimationDuration);
    std::weak_ptr<UIView> weak = weak_from_this();
    // A weak capture: if the view is gone when the animation stops, nothing is called.
    UIView::setAnimationDidStop([weak] {
      if (auto self = weak.lock()) static_cast<TTScrollView&>(*self).rotationDidStop();
    });
    // Only the centre page is laid out inside the animation block.
    layoutPage();
    UIView::commitAnimations();
  } else {
    // Without animation the delegate hears of the finished rotation at once, and layout follows.
    rotationDidStop();
    setNeedsLayout();
  }
}

void TTScrollView::rotationDidStop() {
  if (delegate) delegate->scrollViewDidRotate(*this);
}

void TTScrollView::didMoveToSuperview() {
  // Leaving the view hierarchy stops any animation and resets the edges.
  if (!superview()) stopAnimation(true);
}
}  // namespace lumra
