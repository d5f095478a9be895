/*
 * Reads JPEG, PNG and GIF files held in memory into CGImages. createWithData rejects oversize
 * input, picks the format from the leading magic bytes, reads only the header to check the
 * dimensions, and keeps the bytes. Decoding happens later, in createImage or createImageAtLeast,
 * where JPEG may decode at a reduced n/8 scale and PNG at a reduced whole factor when a smaller
 * image is enough. Each decoder checks the size limits again, yields premultiplied colour and
 * reports failure through Error.
 */
#include "platform/CoreGraphics/CGImageSource.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// The codec headers are C; jpeglib.h needs FILE and size_t declared first.
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace lumra {
namespace {

Error imageError(CGImageErrorCode code, const std::string& description) {
  return Error::withDescription(kCGImageErrorDomain, static_cast<long>(code), description);
}

// Data shorter than the magic gives false before any byte is compared.
bool startsWith(const Data& data, const char* magic, std::size_t length) {
  return data.size() >= length && std::memcmp(data.data(), magic, length) == 0;
}

// Premultiplies straight RGBA in place; answers whether every pixel is opaque.
bool premultiply(std::vector<std::uint8_t>& pixels) {
  bool opaque = true;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    // Opaque pixels are left as they are. Others are rounded to nearest: c = 200 and a = 128 give
    // (25600 + 127) / 255 = 100.
    if (a == 255) continue;
    opaque = false;
    for (int c = 0; c < 3; ++c)
      pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
  }
  return opaque;
}

// ---- JPEG (libjpeg-turbo). libjpeg reports fatal errors through error_exit, which must not
// return; it jumps back to the setjmp in the decoding function. Everything with a destructor in
// that function is made before the setjmp, so the jump skips no destructor.

struct JPEGErrorManager {
  // manager must stay the first member, because jpegErrorExit casts the err pointer, which points
  // at manager, straight to JPEGErrorManager.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JPEGErrorManager*>(cinfo->err);
  // The message is formatted before the jump so the decoding functions can put it into their
  // Error.
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Negative levels are warnings. Other levels are trace messages, and they are dropped without
// printing.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
  // A file that ends early would otherwise decode with its missing part filled in grey.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
  // Other warnings are only counted, and decoding goes on.
  if (level < 0) ++cinfo->err->num_warnings;
}

// Made on the heap before setjmp, so the unique_ptr releases its vectors whichever way the decoder
// returns, even after a longjmp.
struct JPEGDecode {
  jpeg_decompress_struct cinfo;
  JPEGErrorManager errors;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> cmykRow;
};

// Must run before jpeg_create_decompress, which needs cinfo.err set.
void jpegPrepare(JPEGDecode& decode) {
  decode.cinfo.err = jpeg_std_error(&decode.errors.manager);
  decode.errors.manager.error_exit = jpegErrorExit;
  decode.errors.manager.emit_message = jpegEmitMessage;
  decode.errors.message[0] = '\0';
}

// Reads only the header. The dimensions it reports are full-scale, and createWithData checks them.
bool jpegReadSize(const Data& data, std::size_t* width, std::size_t* height, Error* error) {
  auto decode = std::make_unique<JPEGDecode>();
  jpegPrepare(*decode);
  if (setjmp(decode->errors.jump)) {
    jpeg_destroy_decompress(&decode->cinfo);
    SetError(error, imageError(CGImageErrorCode::Corrupt,
                               std::string("damaged JPEG header: ") + decode->errors.message));
    return false;
  }
  jpeg_create_decompress(&decode->cinfo);
  jpeg_mem_src(&decode->cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&decode->cinfo, TRUE);
  *width = decode->cinfo.image_width;
  *height = decode->cinfo.image_height;
  jpeg_destroy_decompress(&decode->cinfo);
  return true;
}

// Length at eighths/8 scale, rounded up: 1000 at 3/8 gives (3000 + 7) / 8 = 375.
std::size_t scaledLength(std::size_t length, unsigned eighths) {
  return (length * eighths + 7) / 8;
}

CGImageRef jpegDecode(const Data& data, std::size_t minWidth, std::size_t minHeight, Error* error) {
  auto decode = std::make_unique<JPEGDecode>();
  jpegPrepare(*decode);
  jpeg_decompress_struct& cinfo = decode->cinfo;
  if (setjmp(decode->errors.jump)) {
    jpeg_destroy_decompress(&decode->cinfo);
    SetError(error, imageError(CGImageErrorCode::Corrupt,
                               std::string("damaged JPEG: ") + decode->errors.message));
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);

  // The smallest n/8 scale that still covers the wanted size.
  unsigned eighths = 8;
  // A 4000 x 3000 image wanted at 500 x 375 goes down to 1/8. Wanted at 600 x 375 it stops at 2/8,
  // which is 1000 x 750. Wanting the full size keeps 8/8.
  while (eighths > 1 && scaledLength(cinfo.image_width, eighths - 1) >= minWidth &&
         scaledLength(cinfo.image_height, eighths - 1) >= minHeight) {
    --eighths;
  }
  cinfo.scale_num = eighths;
  cinfo.scale_denom = 8;
  // A reduced decode is filtered down further anyway, so the smoother chroma upsampling would
  // cost time without showing.
  if (eighths < 8) cinfo.do_fancy_upsampling = FALSE;
  // CMYK and YCCK files decode to four ink bytes, which are turned into RGB below. Every other
  // kind decodes straight to RGBA.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // Applies the scale, so output_width and output_height are the reduced size that the limit check
  // and the buffer use.
  jpeg_calc_output_dimensions(&cinfo);
  const std::size_t width = cinfo.output_width;
  const std::size_t height = cinfo.output_height;
  // This exit returns without a jump, so it destroys the decompressor itself.
  if (!CGImageSizeIsAllowed(width, height)) {
    jpeg_destroy_decompress(&cinfo);
    SetError(error, imageError(CGImageErrorCode::TooLarge, "JPEG too large"));
    return nullptr;
  }
  // Sized before decompression starts. Each jpeg_read_scanlines call writes one row into it in
  // place.
  decode->pixels.resize(width * height * 4);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = decode->pixels.data() + std::size_t{cinfo.output_scanline} * width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (cmyk) {
    // Adobe's CMYK JPEGs store the inks inverted; others store them as they are.
    const bool inverted = cinfo.saw_Adobe_marker;
    std::uint8_t* p = decode->pixels.data();
    for (std::size_t i = 0; i < width * height; ++i, p += 4) {
      // Both branches bring each value to the form where 255 means no ink, and the product over
      // 255 gives the colour. Inverted, a colour byte of 255 with a key of 128 gives 128.
      unsigned k = inverted ? p[3] : 255 - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255 - p[c];
        p[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
      // JPEG holds no alpha, so the image is created as opaque.
      p[3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return CGImage::create(width, height, std::move(decode->pixels), true);
}

// ---- PNG (libpng's simplified interface, which converts every PNG kind to 8-bit RGBA).

bool pngReadSize(const Data& data, std::size_t* width, std::size_t* height, Error* error) {
  // The simplified interface needs the struct zeroed and given its version before the begin call.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    SetError(error, imageError(CGImageErrorCode::Corrupt,
                               std::string("damaged PNG header: ") + image.message));
    return false;
  }
  *width = image.width;
  *height = image.height;
  // Releases the reading state begun above, after only the header was read.
  png_image_free(&image);
  return true;
}

CGImageRef pngDecode(const Data& data, Error* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    SetError(error,
             imageError(CGImageErrorCode::Corrupt, std::string("damaged PNG: ") + image.message));
    return nullptr;
  }
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  // Checked before the full-size buffer is allocated.
  if (!CGImageSizeIsAllowed(width, height)) {
    png_image_free(&image);
    SetError(error, imageError(CGImageErrorCode::TooLarge, "PNG too large"));
    return nullptr;
  }
  // Straight 8-bit RGBA, premultiplied below, which also finds out whether the image is opaque.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(width * height * 4);
  // A row stride of 0 means tightly packed rows. With no background given, alpha is kept.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    SetError(error,
             imageError(CGImageErrorCode::Corrupt, std::string("damaged PNG: ") + image.message));
    return nullptr;
  }
  png_image_free(&image);
  const bool opaque = premultiply(pixels);
  return CGImage::create(width, height, std::move(pixels), opaque);
}

// A PNG reduced by a whole factor as it is read, a row at a time (libpng's own interface), each
// pixel of the result the mean of the block of factor x factor pixels it covers: the whole picture
// is never held, only one row of it and the result. An interlaced picture is read through all
// its passes, and only the last, which holds every odd row whole, is used.
struct PNGReducedDecode {
  // png and info belong to libpng and are destroyed on both exits. data and offset feed
  // pngReducedRead. row holds one decoded source row, sums the per-channel totals of each output
  // column for the current block of rows, and pixels the result.
  png_structp png = nullptr;
  png_infop info = nullptr;
  const Data* data = nullptr;
  std::size_t offset = 0;
  std::vector<std::uint8_t> row;
  std::vector<std::uint64_t> sums;
  std::vector<std::uint8_t> pixels;
  char message[200] = {};
};

// Hands libpng the next length bytes. A short file raises png_error, which ends in
// pngReducedError's jump.
void pngReducedRead(png_structp png, png_bytep out, png_size_t length) {
  auto* decode = static_cast<PNGReducedDecode*>(png_get_io_ptr(png));
  if (decode->data->size() - decode->offset < length) png_error(png, "truncated PNG");
  std::memcpy(out, decode->data->data() + decode->offset, length);
  decode->offset += length;
}

// Copies at most 199 characters of the message, then jumps to the setjmp in pngDecodeReduced.
[[noreturn]] void pngReducedError(png_structp png, png_const_charp text) {
  auto* decode = static_cast<PNGReducedDecode*>(png_get_error_ptr(png));
  std::snprintf(decode->message, sizeof decode->message, "%s", text);
  png_longjmp(png, 1);
}

// Warnings are dropped.
void pngReducedWarning(png_structp, png_const_charp) {}

CGImageRef pngDecodeReduced(const Data& data, std::size_t factor, Error* error) {
  auto decode = std::make_unique<PNGReducedDecode>();
  decode->data = &data;
  // decode is registered as the error pointer that pngReducedError reads back.
  decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decode.get(), pngReducedError,
                                       pngReducedWarning);
  if (decode->png) decode->info = png_create_info_struct(decode->png);
  if (!decode->png || !decode->info) {
    png_destroy_read_struct(&decode->png, &decode->info, nullptr);
    SetError(error, imageError(CGImageErrorCode::Corrupt, "cannot read PNG"));
    return nullptr;
  }
  // Every png_error after this point, from the reader, from the library or from the layout check,
  // returns here with a nonzero value.
  if (setjmp(png_jmpbuf(decode->png))) {
    png_destroy_read_struct(&decode->png, &decode->info, nullptr);
    SetError(error,
             imageError(CGImageErrorCode::Corrupt, std::string("damaged PNG: ") + decode->message));
    return nullptr;
  }
  png_structp png = decode->png;
  png_set_read_fn(png, decode.get(), pngReducedRead);
  png_read_info(png, decode->info);
  const std::size_t width = png_get_image_width(png, decode->info);
  const std::size_t height = png_get_image_height(png, decode->info);
  // Every kind of PNG as 8-bit RGBA.
  png_set_expand(png);
  // Together these turn palette and low-bit grey into 8-bit samples, cut 16-bit samples to 8, make
  // grey RGB, and add an alpha of 255 where the file has none.
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // libpng gives 7 passes for an Adam7 picture and 1 otherwise, and png_read_row is then called
  // height times in each pass.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, decode->info);
  // The transforms must have produced exactly 4 bytes per pixel, so that row can hold each decoded
  // row.
  if (!CGImageSizeIsAllowed(width, height) || png_get_rowbytes(png, decode->info) != width * 4) {
    png_error(png, "unexpected PNG layout");
  }
  // Rounded up: a width of 10 at factor 4 gives 3 output columns.
  const std::size_t outWidth = (width + factor - 1) / factor;
  const std::size_t outHeight = (height + factor - 1) / factor;
  decode->row.assign(width * 4, 0);
  decode->sums.assign(outWidth * 4, 0);
  decode->pixels.assign(outWidth * outHeight * 4, 0);
  bool opaque = true;
  std::size_t rowsSummed = 0;
  auto flush = [&](std::size_t outY) {
    std::uint8_t* out = decode->pixels.data() + outY * outWidth * 4;
    // The last block of an interlaced picture may hold one even row alone: it repeats the row
    // above.
    if (rowsSummed == 0 && outY > 0) std::memcpy(out, out - outWidth * 4, outWidth * 4);
    for (std::size_t x = 0; x < outWidth; ++x) {
      // Right-edge blocks are narrower: with width 10 and factor 4, x = 2 covers min(4, 2) = 2
      // columns.
      const std::size_t columns = std::min(factor, width - x * factor);
      const std::uint64_t count = columns * rowsSummed;
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint64_t& sum = decode->sums[x * 4 + c];
        // Rounded mean over the pixels summed. A count of 0 keeps the copied row and just clears
        // the sums.
        if (count) out[x * 4 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
        sum = 0;
      }
    }
    rowsSummed = 0;
  };
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t y = 0; y < height; ++y) {
      png_read_row(png, decode->row.data(), nullptr);
      // An interlaced picture's rows are whole only in its last pass, and only the odd ones.
      if (pass + 1 < passes) continue;
      if (passes == 1 || y % 2 == 1) {
        const std::uint8_t* p = decode->row.data();
        for (std::size_t x = 0; x < width; ++x, p += 4) {
          const unsigned a = p[3];
          opaque &= a == 255;
          std::uint64_t* sum = &decode->sums[(x / factor) * 4];
          // Each pixel is premultiplied before summing, so the block mean is already
          // premultiplied.
          for (int c = 0; c < 3; ++c) sum[c] += (p[c] * a + 127) / 255;
          sum[3] += a;
        }
        ++rowsSummed;
      }
      // Closes a block after every factor rows, and at the last row, whose block may be shorter.
      if ((y + 1) % factor == 0 || y + 1 == height) flush(y / factor);
    }
  }
  // Reads the rest of the file. An error there still jumps to the setjmp.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&decode->png, &decode->info, nullptr);
  return CGImage::create(outWidth, outHeight, std::move(decode->pixels), opaque);
}

// ---- GIF (giflib): the first frame, placed on the logical screen, which starts transparent.

bool gifReadSize(const Data& data, std::size_t* width, std::size_t* height, Error* error) {
  // 13 bytes cover the 6-byte signature and the 7-byte logical screen descriptor. The screen width
  // and height follow as little-endian 16-bit values at bytes 6 to 9.
  if (data.size() < 13) {
    SetError(error, imageError(CGImageErrorCode::Corrupt, "damaged GIF header"));
    return false;
  }
  *width = data[6] | (data[7] << 8);
  *height = data[8] | (data[9] << 8);
  return true;
}

struct GIFReader {
  const Data* data;
  std::size_t offset = 0;
};

// Copies at most what remains and returns that count, so at the end of the data giflib gets fewer
// bytes than it asked for. A negative length copies nothing.
int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<GIFReader*>(gif->UserData);
  const std::size_t available = reader->data->size() - reader->offset;
  const std::size_t count = std::min(available, static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(buffer, reader->data->data() + reader->offset, count);
  reader->offset += count;
  return static_cast<int>(count);
}

// Closes the file on every return from gifDecode. The close status is not needed.
struct GIFCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

CGImageRef gifDecode(const Data& data, Error* error) {
  GIFReader reader{&data};
  int status = 0;
  std::unique_ptr<GifFileType, GIFCloser> gif(DGifOpen(&reader, gifRead, &status));
  const auto corrupt = [error]() {
    SetError(error, imageError(CGImageErrorCode::Corrupt, "damaged GIF"));
    return nullptr;
  };
  if (!gif) return corrupt();
  const std::size_t width = gif->SWidth;
  const std::size_t height = gif->SHeight;
  if (!CGImageSizeIsAllowed(width, height)) {
    SetError(error, imageError(CGImageErrorCode::TooLarge, "GIF too large"));
    return nullptr;
  }
  int transparent = -1;
  // Walks the records up to the first image, so only extensions before it affect the decode.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return corrupt();
    // Reaching the end of the file before any image means there is no picture.
    if (type == TERMINATE_RECORD_TYPE) return corrupt();
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return corrupt();
      // A graphics control block with at least 4 data bytes and its transparency flag set names
      // the transparent colour index in its fourth data byte.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) {
        transparent = block[4];
      }
      // The remaining sub-blocks must be read through before the next record.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return corrupt();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return corrupt();
    const GifImageDesc& frame = gif->Image;
    // The frame's local colour table takes precedence over the global one. A frame with neither is
    // refused.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const auto frameWidth = static_cast<std::size_t>(frame.Width);
    const auto frameHeight = static_cast<std::size_t>(frame.Height);
    if (!colours || !CGImageSizeIsAllowed(frameWidth, frameHeight)) return corrupt();

    // The screen starts all zero, fully transparent. Pixels outside the frame and pixels of the
    // transparent index stay that way.
    std::vector<std::uint8_t> pixels(width * height * 4, 0);
    std::vector<GifPixelType> line(frameWidth);
    // Interlaced GIF rows come as 0, 8, 16 and so on, then 4, 12, then 2, 6, then the odd rows.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // Opaque only when no transparent index was declared and the frame covers the screen exactly.
    bool opaque = transparent < 0 && frame.Left == 0 && frame.Top == 0 && frameWidth == width &&
                  frameHeight == height;
    for (int pass = 0; pass < passes; ++pass) {
      const std::size_t start = frame.Interlace ? kPassStart[pass] : 0;
      const std::size_t step = frame.Interlace ? kPassStep[pass] : 1;
      for (std::size_t row = start; row < frameHeight; row += step) {
        // Each frame row is read even when it falls outside the screen, which keeps giflib's
        // position in step.
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return corrupt();
        const std::size_t y = static_cast<std::size_t>(frame.Top) + row;
        if (y >= height) continue;
        for (std::size_t col = 0; col < frameWidth; ++col) {
          const std::size_t x = static_cast<std::size_t>(frame.Left) + col;
          const int index = line[col];
          if (x >= width || index == transparent) continue;
          std::uint8_t* p = pixels.data() + (y * width + x) * 4;
          // An index past the colour table leaves the colour black but still sets alpha to 255.
          if (index < colours->ColorCount) {
            p[0] = colours->Colors[index].Red;
            p[1] = colours->Colors[index].Green;
            p[2] = colours->Colors[index].Blue;
          }
          p[3] = 255;
        }
      }
    }
    // Only the first frame is used: the function returns as soon as it is drawn.
    return CGImage::create(width, height, std::move(pixels), opaque);
  }
}

}  // namespace

std::shared_ptr<const CGImageSource> CGImageSource::createWithData(Data data, Error* error) {
  // Refused before any sniffing or parsing.
  if (data.size() > kMaxEncodedBytes) {
    SetError(error, imageError(CGImageErrorCode::TooLarge, "image file too large"));
    return nullptr;
  }
  CGImageSourceType type;
  std::size_t width = 0;
  std::size_t height = 0;
  bool read = false;
  // The matching header reader sets error itself when it fails.
  if (startsWith(data, "\xFF\xD8\xFF", 3)) {
    type = CGImageSourceType::JPEG;
    read = jpegReadSize(data, &width, &height, error);
  } else if (startsWith(data, "\x89PNG\r\n\x1A\n", 8)) {
    type = CGImageSourceType::PNG;
    read = pngReadSize(data, &width, &height, error);
  } else if (startsWith(data, "GIF87a", 6) || startsWith(data, "GIF89a", 6)) {
    type = CGImageSourceType::GIF;
    read = gifReadSize(data, &width, &height, error);
  } else {
    SetError(error, imageError(CGImageErrorCode::UnknownFormat, "not a JPEG, PNG or GIF image"));
    return nullptr;
  }
  if (!read) return nullptr;
  if (!CGImageSizeIsAllowed(width, height)) {
    // A JPEG may still be decodable at a reduced scale, but a header this large is refused
    // outright: nothing the app shows needs it, and it is the usual shape of a decompression bomb.
    SetError(error, imageError(CGImageErrorCode::TooLarge, "image dimensions too large"));
    return nullptr;
  }
  // The encoded bytes move into the source, and each createImage call decodes them again.
  return std::make_shared<const CGImageSource>(type, width, height, std::move(data));
}

CGImageRef CGImageSource::createImage(Error* error) const {
  // Asking for the full size means no reduction.
  return createImageAtLeast(width_, height_, error);
}

CGImageRef CGImageSource::createImageAtLeast(std::size_t minWidth, std::size_t minHeight,
                                             Error* error) const {
  switch (type_) {
    case CGImageSourceType::JPEG:
      return jpegDecode(data_, minWidth, minHeight, error);
    case CGImageSourceType::PNG: {
      // Reduced by the largest whole factor that keeps the wanted size: a thumbnail of a picture
      // many times its size never costs the whole picture's memory.
      const std::size_t factor = std::min(width_ / std::max<std::size_t>(minWidth, 1),
                                          height_ / std::max<std::size_t>(minHeight, 1));
      // The factor comes from the tighter axis, with a minimum of 0 treated as 1. A 4000 x 3000
      // picture wanted at 500 x 500 gives min(8, 6) = 6. Below 2 the whole picture is decoded.
      return factor >= 2 ? pngDecodeReduced(data_, factor, error) : pngDecode(data_, error);
    }
    case CGImageSourceType::GIF:
      // GIF ignores the wanted size and always decodes at full size.
      return gifDecode(data_, error);
  }
  // Reached only for a type_ outside the three handled.
  return nullptr;
}

}  // namespace lumra
