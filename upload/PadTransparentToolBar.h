#pragma once

#include <memory>

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

// A toolbar that shows nothing but its image, stretched over what it draws: the strip behind
// the capture screen's controls and its folder bar.
class PadTransparentToolBar : public UIToolbar {
 public:
  explicit PadTransparentToolBar(CGRect frame = CGRectZero) : UIToolbar(frame) {}
  const char* className() const override { return "PadTransparentToolBar"; }

  std::shared_ptr<UIImage> image;

  // Headless drawing keeps what covers the bar: the image and the rectangle it was stretched
  // over (nothing without an image).
  void drawRect(CGRect rect) override;
  std::shared_ptr<UIImage> drawnImage;
  CGRect drawnRect = CGRectZero;
};

}  // namespace lumra
