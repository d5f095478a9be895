/*
 * Strokes a one-point line in a light blue across the bottom edge of the bounds, then draws the
 * button's own content over it.
 */
#include "core/CustomButton.h"

#include "platform/UIKit/UIGraphics.h"

namespace lumra {

void CustomButton::drawRect(CGRect rect) {
  if (CGContext* context = UIGraphicsGetCurrentContext()) {
    CGRect b = bounds();
    // The save and restore keep this stroke colour and width out of what the button draws next.
    context->saveGState();
    context->setRGBStrokeColor(99 / 255.0, 187 / 255.0, 255 / 255.0, 1);
    context->setLineWidth(1);
    context->beginPath();
    context->moveToPoint(CGRectGetMinX(b), CGRectGetMaxY(b));
    context->addLineToPoint(CGRectGetMaxX(b), CGRectGetMaxY(b));
    context->strokePath();
    context->restoreGState();
  }
  UIButton::drawRect(rect);
}

}  // namespace lumra
