/*
 * Draws a UISegmentedControl by its own means. items_ holds each segment's title or image and is
 * kept at the same indexes as the platform's segments by the setters and by insert and remove.
 * segmentedType_ chooses between per-segment normal and highlighted images and a gradient bar
 * whose selected segment is filled in the tint colour, with dividers and an outline that depends
 * on segmentedControlStyle. A touch maps its x to a segment index, selects it, redraws and tells
 * the delegate; tapSegment makes such a touch at a segment's centre. The font and colour setters
 * skip the redraw when the value is unchanged.
 */
#include "share/CZSegmentControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UITouch.h"

namespace lumra {
namespace {

// Used both for the bar's outline and for the selected segment's outer lower corners.
constexpr CGFloat kSegmentCornerRadius = 8;
// The segment colour when the control has no tint, 0...255.
constexpr CGFloat kSegmentDefaultColour[3] = {55, 111, 214};

// Image items give an empty title, so the platform control has one title for every item.
std::vector<std::string> segmentTitles(const std::vector<CZSegmentControl::Item>& items) {
  std::vector<std::string> titles;
  for (const auto& item : items) {
    const std::string* title = std::get_if<std::string>(&item);
    titles.push_back(title ? *title : std::string());
  }
  return titles;
}

// The bounds inset by half a point, where the outline runs.
CGRect segmentOutline(CGRect b) {
  // A 1-point stroke centred half a point in lands on whole pixels inside the bounds.
  return CGRectMake(b.origin.x + 0.5f, b.origin.y + 0.5f, b.size.width - 1, b.size.height - 1);
}

// Each addArc first adds a straight line from the current point to its start, so the four corner
// arcs also make the four edges.
void addRoundedRect(CGContext& context, CGRect r, CGFloat radius) {
  const CGFloat x0 = r.origin.x, y0 = r.origin.y;
  const CGFloat x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  constexpr CGFloat pi = std::numbers::pi_v<CGFloat>;
  context.moveToPoint(x0 + radius, y0);
  context.addArc(x1 - radius, y0 + radius, radius, -pi / 2, 0, false);
  context.addArc(x1 - radius, y1 - radius, radius, 0, pi / 2, false);
  context.addArc(x0 + radius, y1 - radius, radius, pi / 2, pi, false);
  context.addArc(x0 + radius, y0 + radius, radius, pi, 3 * pi / 2, false);
  context.closePath();
}

void drawSegmentImage(const std::shared_ptr<UIImage>& image, CGPoint at) {
  // A null image or one without contents draws nothing; otherwise it is drawn at its own size from
  // the given point, unscaled.
  if (!image || !image->contents) return;
  image->contents->drawInRect(CGRectMake(at.x, at.y, image->size.width, image->size.height));
}

}  // namespace

CZSegmentControl::CZSegmentControl(std::vector<Item> items, int stype)
    : UISegmentedControl(segmentTitles(items)), items_(std::move(items)), segmentedType_(stype) {}

void CZSegmentControl::setSegmentedType(int type) {
  if (type == segmentedType_) return;
  segmentedType_ = type;
  setNeedsDisplay();
}

// Without a font set, a bold system font of size 12 is used.
UIFont CZSegmentControl::font() const { return font_.value_or(UIFont::boldSystemFontOfSize(12)); }

void CZSegmentControl::setFont(const UIFont& font) {
  if (font_ == font) return;
  font_ = font;
  setNeedsDisplay();
}

UIColor CZSegmentControl::selectedItemColor() const {
  // Both item colours default to white.
  return selectedItemColor_.value_or(UIColor::whiteColor());
}

void CZSegmentControl::setSelectedItemColor(const UIColor& color) {
  if (selectedItemColor_ == color) return;
  selectedItemColor_ = color;
  setNeedsDisplay();
}

UIColor CZSegmentControl::unselectedItemColor() const {
  return unselectedItemColor_.value_or(UIColor::whiteColor());
}

void CZSegmentControl::setUnselectedItemColor(const UIColor& color) {
  if (unselectedItemColor_ == color) return;
  unselectedItemColor_ = color;
  setNeedsDisplay();
}

void CZSegmentControl::setTitle(std::string title, std::size_t index) {
  // Out-of-range indexes are ignored; the platform title changes too, so both lists stay in step.
  if (index >= items_.size()) return;
  UISegmentedControl::setTitle(title, index);
  items_[index] = std::move(title);
  setNeedsDisplay();
}

void CZSegmentControl::setImage(std::shared_ptr<UIImage> image, std::size_t index) {
  if (index >= items_.size()) return;
  // Only the drawn item changes; the platform segment keeps its former title.
  items_[index] = std::move(image);
  setNeedsDisplay();
}

bool CZSegmentControl::insertableIndex(std::size_t index) const {
  // Index 0 and the end are excluded, so nothing goes before the first segment or after the last
  // and the first segment stays; with 3 segments only 1 and 2 qualify.
  return index > 0 && index < numberOfSegments();
}

void CZSegmentControl::insertSegmentWithTitle(std::string title, std::size_t index, bool animated) {
  if (!insertableIndex(index)) return;
  UISegmentedControl::insertSegmentWithTitle(title, index, animated);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(title));
  setNeedsDisplay();
}

void CZSegmentControl::insertSegmentWithImage(std::shared_ptr<UIImage> image, std::size_t index,
                                              bool animated) {
  if (!insertableIndex(index)) return;
  // An image gets an empty platform title, so both segment counts stay equal.
  UISegmentedControl::insertSegmentWithTitle("", index, animated);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(image));
  setNeedsDisplay();
}

void CZSegmentControl::removeSegmentAtIndex(std::size_t index, bool animated) {
  if (!insertableIndex(index)) return;
  // The platform's segment goes too, so a tap on a title can only reach a drawn segment.
  UISegmentedControl::removeSegmentAtIndex(index, animated);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  setNeedsDisplay();
}

void CZSegmentControl::setNormalImage(std::shared_ptr<UIImage> image, std::size_t index) {
  // Replaces an existing entry only; index 0 is never set here.
  if (!insertableIndex(index) || index >= normalImageItems.size()) return;
  normalImageItems[index] = std::move(image);
  setNeedsDisplay();
}

void CZSegmentControl::setHighlightedImage(std::shared_ptr<UIImage> image, std::size_t index) {
  if (!insertableIndex(index) || index >= highlightImageItems.size()) return;
  highlightImageItems[index] = std::move(image);
  setNeedsDisplay();
}

void CZSegmentControl::setSegmentedControlStyle(int style) {
  segmentedControlStyle = style;
  setNeedsDisplay();
}

std::size_t CZSegmentControl::segmentIndexAt(double x, double width, std::size_t count) {
  // A zero count, a zero or negative width, or an x at or left of the edge gives 0.
  if (count == 0 || width <= 0 || x <= 0) return 0;
  const double index = std::floor(x * static_cast<double>(count) / width);
  // With width 300 and 3 segments, x 150 gives floor(1.5) = 1, and x 300 gives 3, clamped to 2.
  return std::min(static_cast<std::size_t>(index), count - 1);
}

void CZSegmentControl::touchesBegan(const Touches& touches) {
  // Ignored when there is no touch or no item.
  if (touches.empty() || items_.empty()) return;
  const CGPoint at = touches.front()->locationInView(this);
  const std::size_t index = segmentIndexAt(at.x, bounds().size.width, numberOfSegments());
  // Selection and the delegate call happen on every touch, even on the segment already selected.
  selectedSegmentIndex = static_cast<long>(index);
  setNeedsDisplay();
  if (delegate) delegate->segmentedChanged(index);
}

bool CZSegmentControl::tapSegment(std::size_t index) {
  // A disabled control or an index out of range makes no touch and gives false.
  if (!enabled || index >= numberOfSegments()) return false;
  const CGRect b = bounds();
  const CGFloat w = b.size.width / static_cast<CGFloat>(numberOfSegments());
  auto finger = std::make_shared<UITouch>(
      shared_from_this(), CGPoint{w * (static_cast<CGFloat>(index) + 0.5f), b.size.height / 2});
  touchesBegan({finger});
  return true;
}

void CZSegmentControl::drawRect(CGRect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  const std::size_t n = numberOfSegments();
  if (!context || n == 0) return;
  const CGRect b = bounds();
  // Segment width is rounded: 100 points over 3 segments gives w = 33.
  const CGFloat w = std::round(b.size.width / static_cast<CGFloat>(n));
  const CGFloat h = b.size.height;
  auto fill = [context](const UIColor& c) {
    context->setRGBFillColor(c.red, c.green, c.blue, c.alpha);
  };
  if (segmentedType_ == kImageType) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool selected = static_cast<long>(i) == selectedSegmentIndex;
      // The selected segment draws from the highlighted list, the rest from the normal one.
      const auto& images = selected ? highlightImageItems : normalImageItems;
      // A segment with no entry in its list draws no image.
      drawSegmentImage(i < images.size() ? images[i] : nullptr, {w * static_cast<CGFloat>(i), 0});
      // Titles take the fill colour; the headless context draws no glyphs.
      fill(selected ? selectedItemColor() : unselectedItemColor());
    }
    return;
  }
  drawGradientStyle(*context, w, h);
}

void CZSegmentControl::drawGradientStyle(CGContext& context, CGFloat w, CGFloat h) const {
  const std::size_t n = numberOfSegments();
  const CGRect b = bounds();
  const CGFloat top = b.origin.y, bottom = b.origin.y + b.size.height;
  // Kept in 0–255 units; a tint's 0–1 components are scaled by 255 to match.
  CGFloat colour[3] = {kSegmentDefaultColour[0], kSegmentDefaultColour[1],
                       kSegmentDefaultColour[2]};
  if (tintColor) {
    colour[0] = tintColor->red * 255;
    colour[1] = tintColor->green * 255;
    colour[2] = tintColor->blue * 255;
  }
  // The segment colour times `factor`, as a gradient stop.
  auto stop = [&colour](CGFloat* at, CGFloat factor) {
    // Factors above 1 lighten and each channel is capped at 1: the default blue channel 214 × 1.25
    // = 267.5, over 255, becomes 1.
    for (int c = 0; c < 3; ++c) at[c] = std::min<CGFloat>(colour[c] * factor / 255, 1);
    at[3] = 1;
  };

  // The bar: white at the top to light grey at the bottom, inside the rounded outline.
  context.saveGState();
  context.beginPath();
  addRoundedRect(context, segmentOutline(b), kSegmentCornerRadius);
  // Everything drawn up to the restore at the end of the loop stays inside the rounded outline.
  context.clip();
  const CGFloat bar[8] = {1, 1, 1, 1, 0.784f, 0.784f, 0.784f, 1};
  const CGFloat ends[2] = {0, 1};
  // A vertical gradient over the full height; option 0 paints nothing beyond its two ends.
  context.drawLinearGradient(bar, ends, 2, {0, top}, {0, bottom}, 0);

  // A negative index matches no segment, so the whole bar is then drawn unselected.
  const long selected = selectedSegmentIndex;
  for (std::size_t i = 0; i < n; ++i) {
    const CGFloat x = w * static_cast<CGFloat>(i);
    const bool isSelected = static_cast<long>(i) == selected;
    if (isSelected) {
      // The segment's clip is undone by the restore after the shading.
      context.saveGState();
      context.clipToRect(CGRectMake(x, top, w, h));
      CGFloat upper[8];
      stop(upper, 1);
      stop(upper + 4, 1.25f);
      // The upper gradient reaches its lighter stop at three quarters of the height, and
      // kCGGradientDrawsAfterEndLocation carries that colour on to the bottom.
      const CGFloat upperStops[2] = {0, 0.75f};
      context.drawLinearGradient(upper, upperStops, 2, {x, top}, {x, bottom},
                                 kCGGradientDrawsAfterEndLocation);
      // The lower half: rounded where it meets the bar's outer corners, square inside.
      const CGFloat mid = top + std::round(h / 2);
      const CGFloat radius = kSegmentCornerRadius;
      const CGFloat left = x, right = x + w;
      constexpr CGFloat pi = std::numbers::pi_v<CGFloat>;
      // A second saved state lets the lower-half clip be dropped before the shading.
      context.saveGState();
      context.beginPath();
      context.moveToPoint(left, mid);
      context.addLineToPoint(right, mid);
      if (i + 1 == n) {
        context.addArc(right - radius, bottom - radius, radius, 0, pi / 2, false);
      } else {
        context.addLineToPoint(right, bottom);
      }
      if (i == 0) {
        context.addArc(left + radius, bottom - radius, radius, pi / 2, pi, false);
      } else {
        context.addLineToPoint(left, bottom);
      }
      context.closePath();
      context.clip();
      CGFloat lower[8];
      stop(lower, 1.22f);
      // The lower half uses factors 1.22 and 1.525, a step lighter than the upper half.
      stop(lower + 4, 1.22f * 1.25f);
      context.drawLinearGradient(lower, ends, 2, {x, mid}, {x, bottom}, 0);
      context.restoreGState();
      // Soft shade along the inner side edges and the top, pressed in.
      context.setBlendMode(kCGBlendModeDarken);
      // Black at a quarter opacity fading to transparent.
      const CGFloat shade[8] = {0, 0, 0, 0.25f, 0, 0, 0, 0};
      // A 3-point band along the top, then 2-point bands along the inner left and right edges; the
      // first and last segments skip their outer edge.
      context.drawLinearGradient(shade, ends, 2, {x, top}, {x, top + 3}, 0);
      if (i > 0) context.drawLinearGradient(shade, ends, 2, {left, top}, {left + 2, top}, 0);
      if (i + 1 < n) context.drawLinearGradient(shade, ends, 2, {right, top}, {right - 2, top}, 0);
      // Also restores the blend mode, so Darken does not reach later segments.
      context.restoreGState();
    } else if (i > 0 && static_cast<long>(i - 1) != selected) {
      context.setRGBFillColor(0.47f, 0.47f, 0.47f, 1);
      context.fillRect(CGRectMake(x + 0.5f, top, 0.5f, h));
    }
    // Each item is drawn after its segment's background.
    drawGradientItem(context, i, CGRectMake(x, top, w, h), isSelected);
  }
  // Drops the outline clip before the outline itself is drawn.
  context.restoreGState();

  // Style 1 gets only a black 1-point outline.
  if (segmentedControlStyle == 1) {
    context.setRGBStrokeColor(0, 0, 0, 1);
    context.setLineWidth(1);
    context.beginPath();
    addRoundedRect(context, segmentOutline(b), kSegmentCornerRadius);
    context.strokePath();
    return;
  }
  context.saveGState();
  // The bottom row is cleared, then a white Lighten line is drawn along it, then a dark outline in
  // Multiply.
  context.clearRect(CGRectMake(b.origin.x, bottom - 1, b.size.width, 1));
  context.setBlendMode(kCGBlendModeLighten);
  context.setRGBStrokeColor(1, 1, 1, 1);
  context.setLineWidth(0.5f);
  context.beginPath();
  // The line is kept a corner radius from each end, clear of the rounded corners.
  context.moveToPoint(b.origin.x + kSegmentCornerRadius, bottom - 0.25f);
  context.addLineToPoint(b.origin.x + b.size.width - kSegmentCornerRadius, bottom - 0.25f);
  context.strokePath();
  context.setBlendMode(kCGBlendModeMultiply);
  context.setRGBStrokeColor(0.118f, 0.118f, 0.118f, 0.9f);
  context.beginPath();
  addRoundedRect(context, segmentOutline(b), kSegmentCornerRadius);
  context.strokePath();
  context.restoreGState();
}

void CZSegmentControl::drawGradientItem(CGContext& context, std::size_t index, CGRect segment,
                                        bool isSelected) const {
  const UIColor colour = isSelected ? selectedItemColor() : unselectedItemColor();
  const auto* image = std::get_if<std::shared_ptr<UIImage>>(&items_[index]);
  // A title item, or an image with no contents, only sets the fill colour.
  if (!image || !*image || !(*image)->contents) {
    // A title takes the fill colours (a shadow, then its own); the headless context draws no
    // glyphs.
    context.setRGBFillColor(colour.red, colour.green, colour.blue, colour.alpha);
    return;
  }
  CGImageRef mask = (*image)->contents->CGImage();
  // An image with no CGImage draws nothing.
  if (!mask) return;
  const CGSize size = (*image)->size;
  // Centred in the segment: a 20 × 20 image in a 100 × 30 segment starts 40 points right and 5
  // down from the segment's origin.
  const CGRect at = CGRectMake(segment.origin.x + (segment.size.width - size.width) / 2,
                               segment.origin.y + (segment.size.height - size.height) / 2,
                               size.width, size.height);
  // The picture is a mask filled with the item colour; an unselected one has a white shadow a
  // point below it.
  auto fillMask = [&](CGRect rect, const UIColor& fill) {
    context.saveGState();
    context.clipToMask(rect, *mask);
    context.setRGBFillColor(fill.red, fill.green, fill.blue, fill.alpha);
    context.fillRect(rect);
    context.restoreGState();
  };
  // The shadow is filled first, so the item colour covers it and leaves a 1-point white edge
  // below.
  if (!isSelected) {
    fillMask(CGRectMake(at.origin.x, at.origin.y + 1, at.size.width, at.size.height),
             UIColor::whiteColor());
  }
  fillMask(at, colour);
}

// Titles of title items in segment order; image items and empty titles are left out, so positions
// here need not match segment indexes.
std::vector<std::string> CZSegmentControl::visibleTexts() const {
  std::vector<std::string> texts;
  for (const std::string& title : segmentTitles(items_)) {
    if (!title.empty()) texts.push_back(title);
  }
  return texts;
}

}  // namespace lumra
