/*
 * Builds immutable, shared RGBA images. create checks the size limits and the buffer length before
 * it takes the pixels, and createWithImageInRect rounds a rectangle out to whole pixels, clips it
 * to the source, copies those rows and passes them to create.
 */
#include "platform/CoreGraphics/CGImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumra {

// The && short-circuits, so width * height is only computed once each side is at most 32767, and
// the product then fits even a 32-bit size_t.
bool CGImageSizeIsAllowed(std::size_t width, std::size_t height) {
  return width > 0 && height > 0 && width <= kCGImageMaxSide && height <= kCGImageMaxSide &&
         width * height <= kCGImageMaxPixels;
}

CGImageRef CGImage::create(std::size_t width, std::size_t height, std::vector<std::uint8_t> pixels,
                           bool opaque, std::string origin) {
  if (!CGImageSizeIsAllowed(width, height) || pixels.size() != width * height * 4) return nullptr;
  return std::make_shared<const CGImage>(width, height, std::move(pixels), opaque,
                                         std::move(origin));
}

CGImageRef CGImage::createWithImageInRect(const CGImage& image, CGRect rect) {
  rect = CGRectStandardize(rect);
  // The origin is floored and the far edge ceiled, then both are clipped. For example, x 1.5 and
  // width 2 on a 10-pixel image give x0 1 and x1 4, a copy 3 pixels wide.
  const double x0 = std::max(0.0, std::floor(rect.origin.x));
  const double y0 = std::max(0.0, std::floor(rect.origin.y));
  const double x1 =
      std::min(static_cast<double>(image.width()), std::ceil(rect.origin.x + rect.size.width));
  const double y1 =
      std::min(static_cast<double>(image.height()), std::ceil(rect.origin.y + rect.size.height));
  if (!(x1 > x0 && y1 > y0)) return nullptr;
  const auto left = static_cast<std::size_t>(x0);
  const auto top = static_cast<std::size_t>(y0);
  const auto width = static_cast<std::size_t>(x1 - x0);
  const auto height = static_cast<std::size_t>(y1 - y0);
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + y * width * 4, image.pixel(left, top + y), width * 4);
  }
  // The opacity flag carries over to the crop, but origin does not, so it defaults to empty.
  return create(width, height, std::move(pixels), image.isOpaque());
}

}  // namespace lumra
