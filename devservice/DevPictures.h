#pragma once

#include <cstddef>

#include "platform/Foundation/Data.h"

namespace lumra {

// Pictures for the seed made in code: a baseline JPEG of any size whose 16 x 16 squares each
// hold one colour (no detail inside a square), so that even a 12-megapixel photo is written in a
// few milliseconds and stays a few hundred kilobytes, yet decodes as a real JPEG everywhere.
// `scene` picks one of a few palettes and layouts (a sky over water with a sun, a dusk, a forest,
// ...).
class DevPictures {
 public:
  static Data blockJPEG(std::size_t width, std::size_t height, int scene);
  // The same, made once per process for each size and scene (services seeded again reuse it).
  static Data sharedBlockJPEG(std::size_t width, std::size_t height, int scene);
};

}  // namespace lumra
