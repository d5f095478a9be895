/*
 * Draws a row of page dots and keeps the current page within the page count. Each setter that
 * changes geometry calls setBounds with the current bounds, which resets the size from
 * sizeForNumberOfPages, and then asks for a redraw. A touch steps the page by one and then sends
 * value-changed. drawRect centres the dots in the bounds and chooses, by type, whether each dot is
 * filled or outlined and whether it is exact or grown.
 */
#include "settings/DDPageControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UITouch.h"

namespace lumra {

DDPageControl::DDPageControl(CGRect frame) : UIControl(frame) {
  setBackgroundColor(UIColor::clearColor());
}

std::shared_ptr<DDPageControl> DDPageControl::initWithType(int type) {
  auto control = std::make_shared<DDPageControl>(CGRectZero);
  control->setType(type);
  return control;
}

void DDPageControl::setCurrentPage(int page) {
  if (page == currentPage_) return;
  // The page is clamped to 0..pages-1, or to 0 when there are no pages. For example, with 5 pages
  // a request for page 9 gives 4.
  currentPage_ = std::clamp(page, 0, std::max(numberOfPages_ - 1, 0));
  // When the display is deferred, the redraw waits for updateCurrentPageDisplay.
  if (!defersCurrentPageDisplay) setNeedsDisplay();
}

void DDPageControl::updateCurrentPageDisplay() {
  if (defersCurrentPageDisplay) setNeedsDisplay();
}

void DDPageControl::setNumberOfPages(int pages) {
  numberOfPages_ = std::max(pages, 0);
  currentPage_ = std::clamp(currentPage_, 0, std::max(numberOfPages_ - 1, 0));
  // Setting the current bounds again makes the overridden setBounds recompute the size for the new
  // count.
  setBounds(bounds());
  setNeedsDisplay();
  // This line clears as well as sets hidden, so going from 1 page back to 3 shows the control
  // again.
  hidden = hidesForSinglePage_ && numberOfPages_ <= 1;
}

void DDPageControl::setHidesForSinglePage(bool hides) {
  hidesForSinglePage_ = hides;
  // This only ever hides the control; it becomes visible again only through setNumberOfPages.
  if (hides && numberOfPages_ < 2) hidden = true;
}

void DDPageControl::setType(int type) {
  type_ = type;
  setNeedsDisplay();
}

void DDPageControl::setOnColor(UIColor color) {
  onColor_ = color;
  setNeedsDisplay();
}

void DDPageControl::setOffColor(UIColor color) {
  offColor_ = color;
  setNeedsDisplay();
}

void DDPageControl::setIndicatorDiameter(CGFloat diameter) {
  indicatorDiameter_ = diameter;
  setBounds(bounds());
  setNeedsDisplay();
}

void DDPageControl::setIndicatorSpace(CGFloat space) {
  indicatorSpace_ = space;
  setBounds(bounds());
  setNeedsDisplay();
}

CGSize DDPageControl::sizeForNumberOfPages(int pages) const {
  const CGFloat d = diameter();
  const CGFloat s = space();
  // With the defaults (d=4, s=12) and 3 pages, the size is 12+24+44 = 80 wide and max(8,44) = 44
  // high.
  return CGSizeMake(pages * d + (pages - 1) * s + 44, std::max<CGFloat>(d + 4, 44));
}

void DDPageControl::setFrame(CGRect frame) {
  frame.size = sizeForNumberOfPages(numberOfPages_);
  UIControl::setFrame(frame);
}

void DDPageControl::setBounds(CGRect bounds) {
  bounds.size = sizeForNumberOfPages(numberOfPages_);
  UIControl::setBounds(bounds);
}

void DDPageControl::touchesEnded(const Touches& touches) {
  if (touches.empty()) return;
  const CGPoint at = touches.front()->locationInView(this);
  // The left half of the control steps back; the right half steps on.
  if (at.x < bounds().size.width / 2) {
    setCurrentPage(std::max(currentPage_ - 1, 0));
  } else {
    setCurrentPage(std::min(currentPage_ + 1, std::max(numberOfPages_ - 1, 0)));
  }
  // Sent even when the page stayed, so the pager scrolls back into place.
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void DDPageControl::drawRect(CGRect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context || numberOfPages_ <= 0) return;
  const CGFloat d = diameter();
  const CGFloat s = space();
  // This width covers the dots and their gaps only, without the 44-point margin, so the row sits
  // centred in the bounds.
  const CGFloat width = d * numberOfPages_ + (numberOfPages_ < 2 ? 0 : s * (numberOfPages_ - 1));
  const CGRect box = bounds();
  const CGFloat left = box.origin.x + box.size.width / 2 - width / 2;
  const CGFloat top = box.origin.y + box.size.height / 2 - d / 2;
  auto disc = [context](CGRect square, const UIColor& colour, bool outline) {
    context->beginPath();
    context->addArc(square.origin.x + square.size.width / 2,
                    square.origin.y + square.size.height / 2, square.size.width / 2, 0,
                    2 * std::numbers::pi, false);
    context->closePath();
    if (outline) {
      context->setRGBStrokeColor(colour.red, colour.green, colour.blue, colour.alpha);
      context->strokePath();
    } else {
      context->setRGBFillColor(colour.red, colour.green, colour.blue, colour.alpha);
      context->fillPath();
    }
  };
  for (int i = 0; i < numberOfPages_; ++i) {
    const CGRect exact = CGRectMake(left + i * (d + s), top, d, d);
    // The grown square is half a point larger on each side, which gives the disc a diameter of
    // d+1.
    const CGRect grown = CGRectMake(exact.origin.x - 0.5, exact.origin.y - 0.5, d + 1, d + 1);
    if (i == currentPage_) {
      // Types 0 and 1 fill a grown current dot, while types 2 and 3 outline an exact one. The
      // other dots are grown for types 0 and 2 and exact for 1 and 3.
      disc(type_ <= 1 ? grown : exact, onColor_, type_ >= 2);
    } else {
      disc(type_ == 0 || type_ == 2 ? grown : exact, offColor_, false);
    }
  }
}

std::vector<std::string> DDPageControl::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  // The page is shown counting from one, so page 0 of 3 appears as "page 1/3".
  attributes.push_back("page " + std::to_string(currentPage_ + 1) + "/" +
                       std::to_string(numberOfPages_));
  return attributes;
}

}  // namespace lumra
