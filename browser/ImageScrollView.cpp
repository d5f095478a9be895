/*
 * Keeps one UIImageView inside the scroll view, takes the zoom range from zoomLimitsFor, and
 * centres the image in layoutSubviews whenever it is narrower or shorter than the bounds. Across a
 * bounds change, pointToCenterAfterRotation and scaleToRestoreAfterRotation must be read while the
 * old bounds still hold. After the change, restoreCenterPointScale must come after
 * setMaxMinZoomScalesForCurrentBounds, because it clamps to the new range. The touch overrides
 * track whether a touch moved, so only a plain tap reaches touchTapped.
 */
#include "browser/ImageScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/UIKit/UIScreen.h"

namespace lumra {

ImageScrollView::ZoomLimits ImageScrollView::zoomLimitsFor(CGSize boundsSize, CGSize imageSize,
                                                           CGFloat screenScale) {
  // The largest zoom is 2 divided by the screen scale: 1.0 at scale 2, 2.0 at scale 1. A scale of
  // zero or less counts as 1.
  const CGFloat maximum = 2.0 / (screenScale > 0 ? screenScale : 1);
  // An image with no area gets both limits at the maximum and no division by zero.
  if (imageSize.width <= 0 || imageSize.height <= 0) return {maximum, maximum};
  const CGFloat fit =
      std::min(boundsSize.width / imageSize.width, boundsSize.height / imageSize.height);
  // For example, a 640 by 960 image in 320 by 480 bounds fits at 0.5, which becomes the minimum. A
  // 100 by 100 image fits at 3.2, which is capped to the maximum, so both limits are equal and the
  // image stays centred.
  return {std::min(fit, maximum), maximum};
}

ImageScrollView::ImageScrollView(CGRect frame) : UIScrollView(frame) {
  showsHorizontalScrollIndicator = false;
  showsVerticalScrollIndicator = false;
  setDelegate(this);
}

void ImageScrollView::displayImage(std::shared_ptr<UIImage> image) {
  if (imageView) imageView->removeFromSuperview();
  // The zoom is reset to 1 before the new view is added, so its frame is the image's own size and
  // the old zoom does not scale the new content.
  minimumZoomScale = 1;
  maximumZoomScale = 1;
  setZoomScale(1);
  imageView = std::make_shared<UIImageView>(image);
  addSubview(imageView);
  contentSize = image ? image->size : CGSizeZero;
  setMaxMinZoomScalesForCurrentBounds();
  // Starts at the smallest zoom, so the whole image shows.
  setZoomScale(minimumZoomScale);
}

void ImageScrollView::setMaxMinZoomScalesForCurrentBounds() {
  const CGSize imageSize = imageView && imageView->image ? imageView->image->size : CGSizeZero;
  const ZoomLimits limits =
      zoomLimitsFor(bounds().size, imageSize, UIScreen::mainScreen()->scale());
  maximumZoomScale = limits.maximum;
  minimumZoomScale = limits.minimum;
}

void ImageScrollView::scrollViewDidZoom(UIScrollView&) {
  if (!imageView || !imageView->image) return;
  const CGSize size = imageView->image->size;
  // The content size follows the image size times the zoom, and the frame is matched to it, so
  // layoutSubviews can re-centre during a pinch.
  contentSize = {size.width * zoomScale(), size.height * zoomScale()};
  imageView->setFrame(CGRectMake(imageView->frame().origin.x, imageView->frame().origin.y,
                                 contentSize.width, contentSize.height));
  layoutSubviews();
}

void ImageScrollView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  if (!imageView) return;
  const CGSize boundsSize = bounds().size;
  CGRect frame = imageView->frame();
  // For example, a 200-wide frame in 320-wide bounds sits at x = 60. A frame wider than the bounds
  // starts at 0, so scrolling reaches both edges.
  frame.origin.x =
      frame.size.width < boundsSize.width ? (boundsSize.width - frame.size.width) / 2 : 0;
  frame.origin.y =
      frame.size.height < boundsSize.height ? (boundsSize.height - frame.size.height) / 2 : 0;
  imageView->setFrame(frame);
}

CGPoint ImageScrollView::pointToCenterAfterRotation() const {
  const CGRect b = bounds();
  // A zero zoom is treated as 1 to avoid dividing by it.
  const CGFloat scale = zoomScale() > 0 ? zoomScale() : 1;
  // The result is in unzoomed image points. For example, bounds at x 100 and 320 wide at zoom 2
  // give x = (100 + 160) / 2 = 130.
  return {(b.origin.x + b.size.width / 2) / scale, (b.origin.y + b.size.height / 2) / scale};
}

CGFloat ImageScrollView::scaleToRestoreAfterRotation() const {
  const CGFloat scale = zoomScale();
  // A zoom within 1.1920929e-7 of the minimum counts as fitted. Returning 0 makes
  // restoreCenterPointScale clamp up to the new minimum, so the image refits.
  return scale <= minimumZoomScale + 1.1920929e-7 ? 0 : scale;
}

void ImageScrollView::restoreCenterPointScale(CGPoint oldCenter, CGFloat oldScale) {
  // The old zoom is clamped into the new range; an old value of 0 becomes the new minimum.
  setZoomScale(std::min(maximumZoomScale, std::max(minimumZoomScale, oldScale)));
  const CGSize b = bounds().size;
  const CGFloat scale = zoomScale();
  // For example, centre x 130 at zoom 2 in 480-wide bounds gives 260 - 240 = 20. Each axis is then
  // kept within 0 and the content size less the bounds.
  CGPoint offset{oldCenter.x * scale - b.width / 2, oldCenter.y * scale - b.height / 2};
  const CGFloat maxX = std::max<CGFloat>(0, contentSize.width - b.width);
  const CGFloat maxY = std::max<CGFloat>(0, contentSize.height - b.height);
  offset.x = std::clamp<CGFloat>(offset.x, 0, maxX);
  offset.y = std::clamp<CGFloat>(offset.y, 0, maxY);
  setContentOffset(offset);
}

void ImageScrollView::touchesBegan(const Touches& touches) {
  // Each touch starts out as a possible tap; moving or being cancelled rules the tap out.
  didMove_ = false;
  UIScrollView::touchesBegan(touches);
}

void ImageScrollView::touchesMoved(const Touches& touches) {
  didMove_ = true;
  UIScrollView::touchesMoved(touches);
}

void ImageScrollView::touchesEnded(const Touches& touches) {
  UIScrollView::touchesEnded(touches);
  // The scroll view finishes its own handling first, and only then is the tap reported.
  if (!didMove_ && touchTapped) touchTapped(*this);
}

void ImageScrollView::touchesCancelled(const Touches& touches) {
  didMove_ = true;
  UIScrollView::touchesCancelled(touches);
}

}  // namespace lumra
