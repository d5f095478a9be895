/*
 * Draws a round progress indicator in a 37-point square with a clear, non-opaque background: a pie
 * that fills clockwise from twelve o'clock, or a ring when annular. Setting progress or annular
 * marks the view for redraw, and drawRect then draws both into the current image context, doing
 * nothing when there is none.
 */
#include "core/MBRoundProgressView.h"

#include <cstdio>
#include <numbers>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/UIKit/UIGraphics.h"

namespace lumra {

MBRoundProgressView::MBRoundProgressView() : UIView(CGRectMake(0, 0, 37, 37)) {
  setBackgroundColor(UIColor::clearColor());
  opaque = false;
}

void MBRoundProgressView::setProgress(float progress) {
  progress_ = progress;
  setNeedsDisplay();
}

void MBRoundProgressView::setAnnular(bool annular) {
  annular_ = annular;
  setNeedsDisplay();
}

void MBRoundProgressView::drawRect(CGRect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  const CGRect all = bounds();
  const CGFloat pi = std::numbers::pi;
  const CGFloat start = -pi / 2;
  // Angles start at twelve o'clock: progress 0.25 gives -π/2 + π/2 = 0, which is three o'clock.
  const CGFloat end = start + progress_ * 2 * pi;
  const CGPoint centre = CGPointMake(CGRectGetMidX(all), CGRectGetMidY(all));
  if (annular_) {
    const CGFloat lineWidth = 5;
    // Taking off the line width keeps the stroke inside the bounds: 37 points wide gives radius
    // 16.
    const CGFloat radius = (all.size.width - lineWidth) / 2;
    context->setLineWidth(lineWidth);
    context->setLineCap(kCGLineCapRound);
    context->setRGBStrokeColor(1, 1, 1, 0.1);
    context->beginPath();
    // A faint track runs one full turn, from -π/2 to 3π/2, beneath the bright progress arc.
    context->addArc(centre.x, centre.y, radius, start, 3 * pi / 2, false);
    context->strokePath();
    context->setRGBStrokeColor(1, 1, 1, 1);
    context->beginPath();
    context->addArc(centre.x, centre.y, radius, start, end, false);
    context->strokePath();
    return;
  }
  // The inset of 2 points keeps the 2-point outline inside the bounds: 37 points wide gives radius
  // 16.5.
  const CGRect circle =
      CGRectMake(all.origin.x + 2, all.origin.y + 2, all.size.width - 4, all.size.height - 4);
  const CGFloat circleRadius = circle.size.width / 2;
  context->setRGBStrokeColor(1, 1, 1, 1);
  context->setRGBFillColor(1, 1, 1, 0.1);
  context->setLineWidth(2);
  context->beginPath();
  context->addArc(centre.x, centre.y, circleRadius, 0, 2 * pi, false);
  context->closePath();
  context->fillPath();
  context->beginPath();
  context->addArc(centre.x, centre.y, circleRadius, 0, 2 * pi, false);
  context->closePath();
  context->strokePath();
  context->setRGBFillColor(1, 1, 1, 1);
  context->beginPath();
  // Starting at the centre and closing the path turns the arc into a pie wedge.
  context->moveToPoint(centre.x, centre.y);
  context->addArc(centre.x, centre.y, (all.size.width - 4) / 2, start, end, false);
  context->closePath();
  context->fillPath();
}

std::vector<std::string> MBRoundProgressView::dumpAttributes() const {
  char text[32];
  std::snprintf(text, sizeof text, "progress=%.2f", progress_);
  std::vector<std::string> attributes{text};
  if (annular_) attributes.emplace_back("annular");
  return attributes;
}

}  // namespace lumra
