#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/CoreGraphics/CGImage.h"

namespace lumra {

// Resamples an image onto part of a pixel grid. The image is stretched over the device-space
// rectangle (originX, originY, drawWidth, drawHeight); the result is the block of grid pixels
// [firstX, firstX + columns) x [firstY, firstY + rows) in premultiplied RGBA. Large reductions
// (to half or less) average the covered source area (a box filter), so nothing aliases; smaller
// reductions and enlargements interpolate bilinearly.
class CGImageResampler {
 public:
  struct Target {
    double originX = 0;
    double originY = 0;
    double drawWidth = 0;
    double drawHeight = 0;
    std::size_t firstX = 0;
    std::size_t firstY = 0;
    std::size_t columns = 0;
    std::size_t rows = 0;
  };

  static std::vector<std::uint8_t> resample(const CGImage& image, const Target& target);
};

}  // namespace lumra
