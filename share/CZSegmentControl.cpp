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

constexpr CGFloat kSegmentCornerRadius = 8;
// The segment colour when the control has no tint, 0...255.
constexpr CGFloat kSegmentDefaultColour[3] = {55, 111, 214};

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
  return CGRectMake(b.origin.x + 0.5f, b.origin.y + 0.5f, b.size.width - 1, b.size.height - 1);
}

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

UIFont CZSegmentControl::font() const { return font_.value_or(UIFont::boldSystemFontOfSize(12)); }

void CZSegmentControl::setFont(const UIFont& font) {
  if (font_ == font) return;
  font_ = font;
  setNeedsDisplay();
}

UIColor CZSegmentControl::selectedItemColor() const {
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
  if (index >= items_.size()) return;
  UISegmentedControl::setTitle(title, index);
  items_[index] = std::move(title);
  setNeedsDisplay();
}

void CZSegmentControl::setImage(std::shared_ptr<UIImage> image, std::size_t index) {
  if (index >= items_.size()) return;
  items_[index] = std::move(image);
  setNeedsDisplay();
}

bool CZSegmentControl::insertableIndex(std::size_t index) const {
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
  if (count == 0 || width <= 0 || x <= 0) return 0;
  const double index = std::floor(x * static_cast<double>(count) / width);
  return std::min(static_cast<std::size_t>(index), count - 1);
}

void CZSegmentControl::touchesBegan(const Touches& touches) {
  if (touches.empty() || items_.empty()) return;
  const CGPoint at = touches.front()->locationInView(this);
  const std::size_t index = segmentIndexAt(at.x, bounds().size.width, numberOfSegments());
  selectedSegmentIndex = static_cast<long>(index);
  setNeedsDisplay();
  if (delegate) delegate->segmentedChanged(index);
}

bool CZSegmentControl::tapSegment(std::size_t index) {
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
  const CGFloat w = std::round(b.size.width / static_cast<CGFloat>(n));
  const CGFloat h = b.size.height;
  auto fill = [context](const UIColor& c) {
    context->setRGBFillColor(c.red, c.green, c.blue, c.alpha);
  };
  if (segmentedType_ == kImageType) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool selected = static_cast<long>(i) == selectedSegmentIndex;
      const auto& images = selected ? highlightImageItems : normalImageItems;
      drawSegmentImage(i < images.size() ? images[i] : nullptr, {w * static_cast<CGFloat>(i), 0});
      // Titles take the fill colour; the headless context draws no glyphs.
      fill(selected ? selectedItemColor() : unselectedItemColor());
    }
    return;
  }
  // Gradient style, drawn flat: the bar, the selected segment in the segment colour, the
  // separators between unselected segments and the outline.
  CGFloat colour[3] = {kSegmentDefaultColour[0], kSegmentDefaultColour[1],
                       kSegmentDefaultColour[2]};
  if (tintColor) {
    colour[0] = tintColor->red * 255;
    colour[1] = tintColor->green * 255;
    colour[2] = tintColor->blue * 255;
  }
  context->saveGState();
  context->setRGBFillColor(0.9f, 0.9f, 0.9f, 1);
  context->beginPath();
  addRoundedRect(*context, segmentOutline(b), kSegmentCornerRadius);
  context->fillPath();
  for (std::size_t i = 0; i < n; ++i) {
    const CGFloat x = w * static_cast<CGFloat>(i);
    if (static_cast<long>(i) == selectedSegmentIndex) {
      context->setRGBFillColor(colour[0] / 255, colour[1] / 255, colour[2] / 255, 1);
      context->fillRect(CGRectMake(x, 0, w, h));
    } else if (i > 0 && static_cast<long>(i - 1) != selectedSegmentIndex) {
      context->setRGBFillColor(0.47f, 0.47f, 0.47f, 1);
      context->fillRect(CGRectMake(x + 0.5f, 0, 0.5f, h));
    }
  }
  const bool bordered = segmentedControlStyle == 1;
  context->setRGBStrokeColor(bordered ? 0 : 0.118f, bordered ? 0 : 0.118f, bordered ? 0 : 0.118f,
                             bordered ? 1 : 0.9f);
  context->setLineWidth(bordered ? 1 : 0.5f);
  context->beginPath();
  addRoundedRect(*context, segmentOutline(b), kSegmentCornerRadius);
  context->strokePath();
  context->restoreGState();
}

std::vector<std::string> CZSegmentControl::visibleTexts() const {
  std::vector<std::string> texts;
  for (const std::string& title : segmentTitles(items_)) {
    if (!title.empty()) texts.push_back(title);
  }
  return texts;
}

}  // namespace lumra
