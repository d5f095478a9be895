#pragma once

#include <functional>
#include <memory>

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIScrollView.h"

namespace lumra {

// A scroll view that shows one image zoomed to fit: the smallest zoom shows it whole, the
// largest is two device pixels a point; an image smaller than the bounds sits centred. Across a
// change of bounds (a rotation, bars shown or hidden) it keeps the point in the middle and the
// zoom, or refits when the image was fitted.
class ImageScrollView : public UIScrollView, public UIScrollViewDelegate {
 public:
  struct ZoomLimits {
    CGFloat minimum;
    CGFloat maximum;
  };
  // The limits for an image of imageSize in bounds of boundsSize on a screen of screenScale.
  static ZoomLimits zoomLimitsFor(CGSize boundsSize, CGSize imageSize, CGFloat screenScale);

  explicit ImageScrollView(CGRect frame);
  const char* className() const override { return "ImageScrollView"; }

  std::shared_ptr<UIImageView> imageView;
  // Called for a touch that began and ended without moving or being cancelled.
  std::function<void(ImageScrollView&)> touchTapped;

  // Shows image at the smallest zoom.
  void displayImage(std::shared_ptr<UIImage> image);
  void setMaxMinZoomScalesForCurrentBounds();
  void layoutSubviews() override;

  // The content point in the middle of the bounds, and the zoom to come back to (0 when the
  // image was fitted, so that it refits).
  CGPoint pointToCenterAfterRotation() const;
  CGFloat scaleToRestoreAfterRotation() const;
  void restoreCenterPointScale(CGPoint oldCenter, CGFloat oldScale);

  void scrollViewDidZoom(UIScrollView&) override;
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 private:
  bool didMove_ = false;
};

}  // namespace lumra
