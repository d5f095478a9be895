/*
 * Builds a PNG in memory with libpng, one row at a time, from RGBA rows produced by a callback.
 * Encoded output is appended to a Data through a custom write function. Each row is converted to
 * the requested colour type and bit depth just before libpng writes it. For interlaced images
 * every row is produced again on each pass. SolidPNGOfRows is a single-colour wrapper over
 * PNGOfRows.
 */
#include "tests/support/PNGRows.h"

#include <png.h>

#include <vector>

namespace lumra::test {

Data PNGOfRows(std::size_t width, std::size_t height, int colour, int depth, bool interlaced,
               const std::function<void(std::size_t, std::uint8_t*)>& row) {
  Data out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng calls this writer with each piece of encoded output, and the io pointer leads it back
  // to out; no flush function is needed for memory.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep bytes, png_size_t length) {
        auto* sink = static_cast<Data*>(png_get_io_ptr(p));
        sink->insert(sink->end(), bytes, bytes + length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette index 0 is red and index 1 is blue, matching the index choice made per pixel below.
  png_color palette[2] = {{250, 10, 10}, {10, 10, 250}};
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  // For Adam7 this returns 7, and libpng expects every full row again on each pass, taking the
  // pixels of that pass; so row() is called passes × height times.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  const std::size_t channels = colour == PNG_COLOR_TYPE_RGBA         ? 4
                               : colour == PNG_COLOR_TYPE_RGB        ? 3
                               : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
  // rgba always holds 4 bytes per pixel from the callback; packed holds the converted row, for
  // example 10 pixels of 16-bit RGB take 10 × 3 × 2 = 60 bytes.
  std::vector<std::uint8_t> rgba(width * 4), packed(width * channels * (depth / 8));
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t y = 0; y < height; ++y) {
      row(y, rgba.data());
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &rgba[x * 4];
        std::uint8_t values[4] = {p[0], p[1], p[2], p[3]};
        if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
          // Grey comes from the green channel and grey alpha from alpha, so grey-alpha packs (G,
          // A).
          values[0] = p[1];
          values[1] = p[3];
        } else if (colour == PNG_COLOR_TYPE_PALETTE) {
          // A pixel becomes index 1 (blue) when its blue exceeds its red, otherwise index 0 (red).
          values[0] = p[2] > p[0] ? 1 : 0;
        }
        for (std::size_t c = 0; c < channels; ++c) {
          // At 16 bits each 8-bit value is written into both bytes, so 0xAB becomes 0xABAB (0xAB ×
          // 257) and full scale stays full scale.
          for (int b = 0; b < depth / 8; ++b)
            packed[(x * channels + c) * (depth / 8) + b] = values[c];
        }
      }
      png_write_row(png, packed.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Data SolidPNGOfRows(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
  return PNGOfRows(width, height, PNG_COLOR_TYPE_RGB, 8, false,
                   [width, r, g, b](std::size_t, std::uint8_t* rgba) {
                     for (std::size_t x = 0; x < width; ++x) {
                       rgba[4 * x] = r;
                       rgba[4 * x + 1] = g;
                       rgba[4 * x + 2] = b;
                       rgba[4 * x + 3] = 255;
                     }
                   });
}

}  // namespace lumra::test
