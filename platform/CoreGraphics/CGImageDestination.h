#pragma once

#include <optional>

#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// Encodes images into the file formats the app writes.
class CGImageDestination {
 public:
  // Baseline JPEG at quality 0 (smallest) to 1 (best), mapped onto the encoder's 0 to 100
  // (0.8 gives 80). JPEG has no alpha: the colour is written as it stands, which shows
  // transparent parts as composited over black. nullopt only when the encoder fails.
  static std::optional<Data> JPEGData(const CGImage& image, double quality);
  // PNG: RGB for an opaque image, RGBA (colour divided back by alpha) otherwise. Opaque images
  // round-trip exactly.
  static std::optional<Data> PNGData(const CGImage& image);
};

}  // namespace lumra
