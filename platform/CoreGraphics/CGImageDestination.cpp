/*
 * Encodes a CGImage into JPEG or PNG bytes in memory. JPEGData drives libjpeg directly, gets back
 * from its fatal errors through setjmp and longjmp, and reads each row straight from the image.
 * PNGData builds a straight-alpha or alpha-free copy and hands it to libpng's simplified writer in
 * one call.
 */
#include "platform/CoreGraphics/CGImageDestination.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumra {
namespace {

// Keeps the compressor, its error manager, the jump target and the output buffer together, so the
// error callback can reach the jump buffer from the error manager alone.
struct JPEGEncode {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// cinfo->err points at the errors member, so stepping back by its offset gives the enclosing
// JPEGEncode. The jump lands in JPEGData's setjmp, which destroys the compressor, frees the buffer
// and returns nullopt.
[[noreturn]] void jpegEncodeErrorExit(j_common_ptr cinfo) {
  auto* encode = reinterpret_cast<JPEGEncode*>(reinterpret_cast<char*>(cinfo->err) -
                                               offsetof(JPEGEncode, errors));
  std::longjmp(encode->jump, 1);
}

// Warnings and trace messages are dropped instead of printed.
void jpegEncodeSilence(j_common_ptr, int) {}

}  // namespace

std::optional<Data> CGImageDestination::JPEGData(const CGImage& image, double quality) {
  // Made before the setjmp so that a jump from the encoder skips no destructor.
  auto encode = std::make_unique<JPEGEncode>();
  jpeg_compress_struct& cinfo = encode->cinfo;
  cinfo.err = jpeg_std_error(&encode->errors);
  encode->errors.error_exit = jpegEncodeErrorExit;
  encode->errors.emit_message = jpegEncodeSilence;
  if (setjmp(encode->jump)) {
    jpeg_destroy_compress(&encode->cinfo);
    std::free(encode->buffer);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates and grows its own buffer with malloc and reports its address and
  // length in buffer and size, so both exits release it with free.
  jpeg_mem_dest(&cinfo, &encode->buffer, &encode->size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  cinfo.input_components = 4;
  // Four bytes per pixel with the fourth skipped, so the alpha byte is ignored.
  cinfo.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  // NaN maps to 0 and values outside 0 to 1 are clamped, so 1.4 gives 100 and 0.856 rounds to 86.
  const double clamped = std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0);
  jpeg_set_quality(&cinfo, static_cast<int>(std::lround(clamped * 100)), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The encoder only reads rows, but its interface takes them non-const.
    auto* row = const_cast<JSAMPLE*>(image.pixel(0, cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Data out(encode->buffer, encode->buffer + encode->size);
  jpeg_destroy_compress(&cinfo);
  std::free(encode->buffer);
  return out;
}

std::optional<Data> CGImageDestination::PNGData(const CGImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());

  std::vector<std::uint8_t> straight;
  const void* rows = nullptr;
  if (image.isOpaque()) {
    png.format = PNG_FORMAT_RGB;
    straight.resize(image.width() * image.height() * 3);
    const std::uint8_t* src = image.data();
    std::uint8_t* dst = straight.data();
    // Opaque pixels already hold straight colour, because premultiplying by 255 changes nothing,
    // so dropping the fourth byte is enough.
    for (std::size_t i = 0; i < image.width() * image.height(); ++i, src += 4, dst += 3) {
      std::memcpy(dst, src, 3);
    }
  } else {
    png.format = PNG_FORMAT_RGBA;
    straight.assign(image.data(), image.data() + image.width() * image.height() * 4);
    for (std::size_t i = 0; i < straight.size(); i += 4) {
      const unsigned a = straight[i + 3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        // Divides by alpha with rounding and clamps to 255. For example, a = 128 and c = 64 give
        // (16320 + 64) / 128 = 128.
        straight[i + c] =
            a == 0 ? 0
                   : static_cast<std::uint8_t>(std::min(255u, (straight[i + c] * 255 + a / 2) / a));
      }
    }
  }
  rows = straight.data();

  // Written once into a buffer of the format's worst-case size, then trimmed.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  Data out(size);
  // On success the writer replaces size with the number of bytes it actually wrote. A row stride
  // of 0 means rows are tightly packed for the format and width.
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, rows, 0, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace lumra
