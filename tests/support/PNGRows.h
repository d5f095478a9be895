#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Foundation/Data.h"

namespace lumra::test {

// A PNG of the straight (not premultiplied) RGBA rows that row(y, bytes) fills, written a row at
// a time with libpng, as colour type `colour` (PNG_COLOR_TYPE_..., its channels taken from the
// RGBA; a palette of red and blue, blue where blue outweighs red) at 8 or 16 bits, interlaced or
// not: every kind of PNG, of any size, without holding the picture.
Data PNGOfRows(std::size_t width, std::size_t height, int colour, int depth, bool interlaced,
               const std::function<void(std::size_t y, std::uint8_t* rgba)>& row);

// An opaque PNG of one colour, made the same way.
Data SolidPNGOfRows(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b);

}  // namespace lumra::test
