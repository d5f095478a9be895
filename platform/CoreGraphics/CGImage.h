#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class CGImage;
// Images are immutable and shared: copying a reference never copies pixels.
using CGImageRef = std::shared_ptr<const CGImage>;

// The largest raster the platform makes or decodes: no side above 32767 pixels and no more than
// 64 Mi pixels (256 MiB of pixels). A picture claiming more is refused before anything is
// allocated, so a small file cannot make the app allocate gigabytes.
inline constexpr std::size_t kCGImageMaxSide = 32767;
inline constexpr std::size_t kCGImageMaxPixels = std::size_t{64} * 1024 * 1024;

// Whether a raster of width by height pixels is within the limits above (and not empty).
bool CGImageSizeIsAllowed(std::size_t width, std::size_t height);

// A decoded raster image (CGImageRef): width by height pixels of 8-bit RGBA, rows top to bottom
// without padding (bytesPerRow = 4 * width), colour components premultiplied by alpha. Opaque
// images have alpha 255 everywhere and say so, which lets encoders drop the alpha channel.
class CGImage {
 public:
  // An image owning pixels (4 * width * height bytes, premultiplied RGBA). nullptr when the size
  // is outside the limits or the buffer has the wrong length.
  static CGImageRef create(std::size_t width, std::size_t height, std::vector<std::uint8_t> pixels,
                           bool opaque, std::string origin = {});
  // A copy of the part of image inside rect (in pixels, rounded out to whole pixels, clipped to
  // the image), as CGImageCreateWithImageInRect. nullptr when nothing of the image is inside.
  static CGImageRef createWithImageInRect(const CGImage& image, CGRect rect);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return width_ * 4; }
  bool isOpaque() const { return opaque_; }
  // Where the picture came from, for a person reading a screen's dump ("thumbnail of
  // IMG_0001.JPG"); empty when its maker did not say.
  const std::string& origin() const { return origin_; }
  const std::uint8_t* data() const { return pixels_.data(); }
  // The four premultiplied components of pixel (x, y).
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const {
    return pixels_.data() + (y * width_ + x) * 4;
  }

  CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> pixels, bool opaque,
          std::string origin = {})
      : width_(width),
        height_(height),
        opaque_(opaque),
        pixels_(std::move(pixels)),
        origin_(std::move(origin)) {}

 private:
  std::size_t width_;
  std::size_t height_;
  bool opaque_;
  std::vector<std::uint8_t> pixels_;
  std::string origin_;
};

}  // namespace lumra
