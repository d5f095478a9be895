/*
 * Builds pictures in memory, encodes them through CGImageDestination and reads them back through
 * CGImageSource, comparing pixels by their mean absolute byte difference. The pictures come from
 * helpers: a noisy gradient, a solid fill, a one-frame GIF written with giflib, and a CMYK JPEG
 * written straight with libjpeg. Damaged and oversized inputs are made by cutting bytes off or
 * patching header fields, with the PNG header's CRC computed again, and the tests check the error
 * domain and code. The drawing tests render into CGContext bitmaps and check exact pixel values
 * for scaling, clips, strokes, gradients and blend modes. A fixture resets the screen after each
 * UIGraphics test, because one of them sets the screen scale to 3.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/CoreGraphics/CGImageSource.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/support/PNGRows.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A photo-like opaque picture: smooth gradients with a little noise.
CGImageRef photo(std::size_t width, std::size_t height, unsigned seed = 1) {
  // A fixed seed gives the same pixels on every call, so two photo(64, 64) calls build identical
  // pictures.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  // Four bytes per pixel in row-major order, the same layout that data() and pixel() are read with
  // below.
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (y * width + x) * 4;
      // Red ramps from 40 at the left edge toward 200 at the right by integer division: with width
      // 96, x 48 gives 40 + 80 = 120 before noise. The clamp keeps noise from wrapping past 0 or
      // 255.
      p[0] =
          static_cast<std::uint8_t>(std::clamp<int>(40 + 160 * x / width + noise(random), 0, 255));
      p[1] =
          static_cast<std::uint8_t>(std::clamp<int>(30 + 180 * y / height + noise(random), 0, 255));
      // Blue falls along the diagonal: at x + y = 0 it is 200, and near the far corner it
      // approaches 80.
      p[2] = static_cast<std::uint8_t>(
          std::clamp<int>(200 - 120 * (x + y) / (width + height) + noise(random), 0, 255));
      p[3] = 255;
    }
  }
  // Every alpha is 255, so the picture is created as opaque.
  return CGImage::create(width, height, std::move(pixels), true);
}

CGImageRef solid(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a = 255) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  // Only a full alpha of 255 marks the picture opaque. Any lower alpha gives a non-opaque image
  // holding the bytes exactly as passed.
  return CGImage::create(width, height, std::move(pixels), a == 255);
}

// Averages the absolute difference over every byte of all four channels, sized by a. So b must
// hold at least as many pixels as a. A 1x1 pair that differs by 4 in one channel gives 4 / 4 =
// 1.0.
double meanDifference(const CGImage& a, const CGImage& b) {
  double total = 0;
  const std::size_t count = a.width() * a.height() * 4;
  // Each uint8_t is promoted to int before the subtraction, so std::abs sees a negative difference
  // rather than a wrapped one.
  for (std::size_t i = 0; i < count; ++i) total += std::abs(a.data()[i] - b.data()[i]);
  return total / static_cast<double>(count);
}

// Quality is a fraction of the encoder's range; the tests pass values from 0.3 to 1.0.
Data jpeg(const CGImage& image, double quality = 0.8) {
  return CGImageDestination::JPEGData(image, quality).value();
}

Data png(const CGImage& image) { return CGImageDestination::PNGData(image).value(); }

// The same error pointer goes to both steps, so whichever step fails fills it in. If the source
// cannot be created, no image is attempted and nullptr comes back.
CGImageRef decode(const Data& data, Error* error = nullptr) {
  auto source = CGImageSource::createWithData(data, error);
  return source ? source->createImage(error) : nullptr;
}

void writeFile(const std::string& path, const Data& data) {
  // Binary mode keeps every byte exactly as encoded.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Computes the bitwise CRC-32 that PNG chunks carry over their type and data. It is used to seal
// the patched header again, so that the decoder reaches the size check instead of refusing a bad
// checksum.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    // The expression 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is XORed in only on a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Writes the low `bytes` bytes of value, most significant first. For example, 100000 written in 4
// bytes becomes 00 01 86 A0.
void putBigEndian(Data& data, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    data[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

// A one-frame GIF made with giflib: a 4-colour palette, index 3 transparent when asked.
Data gif(int width, int height, bool transparentCorner) {
  Data out;
  int status = 0;
  // giflib writes through the callback, and `out` travels as the file's UserData, so each encoded
  // byte is appended to the Data that the function returns.
  GifFileType* file = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* bytes, int length) {
        auto* sink = static_cast<Data*>(g->UserData);
        // Returning the full length tells giflib that every byte was taken.
        sink->insert(sink->end(), bytes, bytes + length);
        return length;
      },
      &status);
  // Index 3 is black. It appears only where the transparent corner is asked for.
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // The four-entry map becomes the global palette, and two bits of colour resolution cover four
  // entries.
  EGifPutScreenDesc(file, width, height, 2, 0, map);
  if (transparentCorner) {
    // The fields are: no disposal, no user input, no delay, and palette index 3 as the transparent
    // colour.
    GraphicsControlBlock control{0, false, 0, 3};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // The control extension has to come before the image descriptor, so that it applies to this
    // frame.
    EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension);
  }
  // A full-frame, non-interlaced image with no local map, so the global palette above is used.
  EGifPutImageDesc(file, 0, 0, width, height, false, nullptr);
  std::vector<GifPixelType> line(width);
  for (int y = 0; y < height; ++y) {
    // The indices cycle 0, 1, 2 along the diagonals. Pixel (1, 0) gets (1 + 0) % 3 = 1, which is
    // green, as the GIF test checks.
    for (int x = 0; x < width; ++x) line[x] = static_cast<GifPixelType>((x + y) % 3);
    // Only the top-left pixel uses the transparent index.
    if (y == 0 && transparentCorner) line[0] = 3;
    EGifPutLine(file, line.data(), width);
  }
  // Closing writes the trailer through the callback, so `out` is complete only after this call.
  EGifCloseFile(file, &status);
  GifFreeMapObject(map);
  return out;
}

TEST(CGImageCodingTest, JPEGRoundTripStaysCloseAndPNGIsExact) {
  const CGImageRef original = photo(96, 64);
  const CGImageRef fromJPEG = decode(jpeg(*original, 0.9));
  ASSERT_TRUE(fromJPEG);
  EXPECT_EQ(fromJPEG->width(), 96u);
  EXPECT_EQ(fromJPEG->height(), 64u);
  EXPECT_TRUE(fromJPEG->isOpaque());
  // JPEG is lossy, so an average error of under 4 per byte is allowed at quality 0.9.
  EXPECT_LT(meanDifference(*original, *fromJPEG), 4.0);

  const CGImageRef fromPNG = decode(png(*original));
  ASSERT_TRUE(fromPNG);
  EXPECT_TRUE(fromPNG->isOpaque());
  // PNG is lossless, so every byte must match.
  EXPECT_EQ(meanDifference(*original, *fromPNG), 0.0);
}

TEST(CGImageCodingTest, LowerJPEGQualityGivesSmallerFiles) {
  const CGImageRef original = photo(128, 128);
  // The noise keeps the file size sensitive to quality at every step, from 0.3 to 0.8 to 1.0.
  EXPECT_LT(jpeg(*original, 0.3).size(), jpeg(*original, 0.8).size());
  EXPECT_LT(jpeg(*original, 0.8).size(), jpeg(*original, 1.0).size());
}

TEST(CGImageCodingTest, PNGKeepsTransparency) {
  // Premultiplied (0,0,0,0), (200,100,50,255) and (60,30,0,128).
  std::vector<std::uint8_t> pixels = {0, 0, 0, 0, 200, 100, 50, 255, 60, 30, 0, 128};
  // The false flag marks the picture as not opaque. PNG stores straight alpha, so these
  // premultiplied bytes are divided and multiplied again on the way through.
  const CGImageRef original = CGImage::create(3, 1, pixels, false);
  const CGImageRef decoded = decode(png(*original));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->isOpaque());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // A tolerance of 1 absorbs that rounding. For example, 60 at alpha 128 straightens to about
    // 119, and 119 * 128 / 255 gives about 59.7 on the way back.
    EXPECT_NEAR(decoded->data()[i], pixels[i], 1) << "byte " << i;
  }
  EXPECT_EQ(decoded->pixel(2, 0)[3], 128);
}

TEST(CGImageCodingTest, GIFFirstFrameWithItsTransparency) {
  const CGImageRef plain = decode(gif(6, 4, false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width(), 6u);
  EXPECT_EQ(plain->height(), 4u);
  EXPECT_TRUE(plain->isOpaque());
  const std::uint8_t green[4] = {0, 255, 0, 255};
  // Pixel (1, 0) holds palette index 1, which is green.
  EXPECT_TRUE(std::equal(green, green + 4, plain->pixel(1, 0)));

  const CGImageRef holed = decode(gif(6, 4, true));
  ASSERT_TRUE(holed);
  // A single transparent palette entry is enough to make the decoded picture non-opaque.
  EXPECT_FALSE(holed->isOpaque());
  EXPECT_EQ(holed->pixel(0, 0)[3], 0);
  EXPECT_EQ(holed->pixel(1, 0)[3], 255);
}

TEST(CGImageCodingTest, AdobeCMYKJPEGBecomesRGB) {
  // Encoded straight with the library: four ink channels, which it stores Adobe-style.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  // The four input components are CMYK samples, so the decoder must convert them to RGB itself.
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Inverted inks as Adobe writes them: 255 means no ink. Pure cyan: no red, full green and blue.
  std::vector<JSAMPLE> row(16 * 4);
  for (std::size_t i = 0; i < row.size(); i += 4) {
    // Zero under the inverted convention means full cyan ink. The other three channels at 255 mean
    // no ink.
    row[i] = 0;
    row[i + 1] = 255;
    row[i + 2] = 255;
    row[i + 3] = 255;
  }
  // Each write advances next_scanline by one, so the same row is written for all 16 lines.
  while (cinfo.next_scanline < 16) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied before free(), because jpeg_mem_dest allocated the buffer with malloc.
  const Data data(buffer, buffer + size);
  std::free(buffer);

  const CGImageRef image = decode(data);
  ASSERT_TRUE(image);
  const std::uint8_t* p = image->pixel(8, 8);
  // A margin of 8 allows for JPEG quantisation around the ideal cyan of 0, 255, 255.
  EXPECT_LT(p[0], 8);
  EXPECT_GT(p[1], 247);
  EXPECT_GT(p[2], 247);
  EXPECT_EQ(p[3], 255);
}

TEST(CGImageCodingTest, JPEGDecodesAtTheSmallestEighthThatCoversTheWantedSize) {
  auto source = CGImageSource::createWithData(jpeg(*photo(3000, 2000)));
  ASSERT_TRUE(source);
  // The type is determined from the data's bytes.
  EXPECT_EQ(source->type(), CGImageSourceType::JPEG);
  struct Case {
    std::size_t wantWidth, wantHeight, width, height;
  } cases[] = {
      {1024, 682, 1125, 750},                              // 3/8
      {200, 133, 375, 250},                                // 1/8
      {376, 1, 750, 500},                                  // 2/8: 1/8 is one pixel short
      {3000, 2000, 3000, 2000}, {5000, 5000, 3000, 2000},  // never more than stored
  };
  for (const Case& c : cases) {
    // Picks the smallest n from 1 to 8 whose n/8 scale keeps both sides at least the wanted size.
    // For 1024 wanted from 3000, 2/8 gives only 750, so 3/8 is used, giving 1125 x 750.
    const CGImageRef image = source->createImageAtLeast(c.wantWidth, c.wantHeight);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.width) << c.wantWidth;
    EXPECT_EQ(image->height(), c.height) << c.wantWidth;
  }
}

// A PNG wanted at half its size or less is reduced by a whole factor as its rows are read: every
// kind of PNG comes out at least the wanted size, looking like the whole picture drawn that small,
// and a picture of 64 million pixels costs no more than what comes out.
TEST(CGImageCodingTest, PNGWantedSmallDecodesReducedAsItsRowsAreRead) {
  // A smooth picture, its alpha falling to the right where the kind has alpha.
  auto gradient = [](std::size_t width, std::size_t height) {
    // Returns a writer that fills row y as RGBA. PNGOfRows is given it to produce each row of the
    // kind under test.
    return [width, height](std::size_t y, std::uint8_t* row) {
      for (std::size_t x = 0; x < width; ++x) {
        row[4 * x] = static_cast<std::uint8_t>(40 + 160 * x / width);
        row[4 * x + 1] = static_cast<std::uint8_t>(30 + 180 * y / height);
        row[4 * x + 2] = static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height));
        // Alpha falls from 255 at the left to about 55 at the right.
        row[4 * x + 3] = static_cast<std::uint8_t>(255 - 200 * x / width);
      }
    };
  };
  struct Case {
    const char* kind;
    int colour, depth;
    bool interlaced;
  };
  const Case cases[] = {
      {"RGB", PNG_COLOR_TYPE_RGB, 8, false},
      {"RGBA", PNG_COLOR_TYPE_RGBA, 8, false},
      {"grey, 16 bits", PNG_COLOR_TYPE_GRAY, 16, false},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"RGBA, interlaced", PNG_COLOR_TYPE_RGBA, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Data data =
        test::PNGOfRows(900, 600, c.colour, c.depth, c.interlaced, gradient(900, 600));
    auto source = CGImageSource::createWithData(data);
    ASSERT_TRUE(source);
    // 900 / 9 = 100, and 600 / 9 = 66.7 rounds up to 67. A factor of 10 would leave the width at
    // 90, which is below the 100 wanted.
    const CGImageRef reduced = source->createImageAtLeast(100, 60);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width(), 100u) << "reduced by 9, the largest factor keeping 100 x 60";
    EXPECT_EQ(reduced->height(), 67u);
    // The same picture as a plain 8-bit PNG of the kind, decoded whole.
    const CGImageRef whole =
        decode(test::PNGOfRows(900, 600, c.colour, 8, false, gradient(900, 600)));
    ASSERT_TRUE(whole);
    auto context = CGContext::createBitmap(100, 67, 1, false);
    context->drawImage(CGRectMake(0, 0, 100, 67), *whole);
    // The reduced decode must look like the full picture drawn small, within an average of 2 per
    // byte.
    EXPECT_LT(meanDifference(*reduced, *context->createImage()), 2.0);
    EXPECT_EQ(reduced->isOpaque(), whole->isOpaque());
  }

  // 8000 x 8000 is 64 million pixels. Factor 53 gives 8000 / 53 = 150.9, rounded up to 151; factor
  // 54 would give 149, which is under the 150 wanted.
  const Data huge = test::SolidPNGOfRows(8000, 8000, 20, 140, 220);
  auto source = CGImageSource::createWithData(huge);
  ASSERT_TRUE(source);
  const CGImageRef thumbnail = source->createImageAtLeast(150, 150);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 151u);
  EXPECT_EQ(thumbnail->height(), 151u);
  EXPECT_EQ(std::vector<int>(thumbnail->pixel(75, 75), thumbnail->pixel(75, 75) + 4),
            (std::vector<int>{20, 140, 220, 255}));

  Error error;
  // Half the bytes keep the header whole, so the source is still created and the damage surfaces
  // only when rows are decoded.
  const Data cut(huge.begin(), huge.begin() + static_cast<std::ptrdiff_t>(huge.size() / 2));
  auto damaged = CGImageSource::createWithData(cut);
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(damaged->createImageAtLeast(150, 150, &error));
  EXPECT_EQ(error.code, static_cast<long>(CGImageErrorCode::Corrupt));
}

TEST(CGImageCodingTest, DamagedDataIsRefused) {
  const Data goodJPEG = jpeg(*photo(64, 64));
  const Data goodPNG = png(*photo(64, 64));
  const Data goodGIF = gif(64, 64, false);
  Data badCRC = goodPNG;
  // IEND takes the last 12 bytes and the data chunk's CRC the 4 before them, so size - 20 lands in
  // the image data and the stored checksum no longer matches.
  badCRC[badCRC.size() - 20] ^= 0x5A;  // inside the image data chunk
  Data badJPEGHeader = goodJPEG;
  // Zeroing everything after the start marker wipes the segment markers that follow it.
  for (std::size_t i = 2; i < 40; ++i) badJPEGHeader[i] = 0x00;

  struct Case {
    const char* name;
    Data data;
  } cases[] = {
      {"empty", {}},
      {"not a picture", DataFromString("hello, this is text and not a picture")},
      {"JPEG header only", Data(goodJPEG.begin(), goodJPEG.begin() + 20)},
      {"JPEG cut in the middle", Data(goodJPEG.begin(), goodJPEG.begin() + goodJPEG.size() / 2)},
      {"JPEG header zeroed", badJPEGHeader},
      {"PNG signature only", Data(goodPNG.begin(), goodPNG.begin() + 12)},
      {"PNG cut in the middle", Data(goodPNG.begin(), goodPNG.begin() + goodPNG.size() / 2)},
      {"PNG checksum wrong", badCRC},
      {"GIF cut in the middle", Data(goodGIF.begin(), goodGIF.begin() + goodGIF.size() / 2)},
      {"GIF header only", Data(goodGIF.begin(), goodGIF.begin() + 13)},
  };
  for (const Case& c : cases) {
    Error error;
    // Each damaged input must fail in the image error domain. The exact code is not checked here.
    EXPECT_FALSE(decode(c.data, &error)) << c.name;
    EXPECT_EQ(error.domain, kCGImageErrorDomain) << c.name;
  }
}

TEST(CGImageCodingTest, OversizedDimensionsAreRefusedBeforeDecoding) {
  Data bigPNG = png(*photo(8, 8));
  // The 8-byte signature, the 4-byte length and the 4-byte chunk type put the width at offset 16
  // and the height at 20.
  putBigEndian(bigPNG, 16, 100000, 4);  // IHDR width
  putBigEndian(bigPNG, 20, 100000, 4);  // IHDR height
  // The CRC follows the 13 data bytes at offset 29 and covers the type and data from offset 12,
  // which is 17 bytes.
  putBigEndian(bigPNG, 29, crc32(bigPNG.data() + 12, 17), 4);

  Data bigJPEG = jpeg(*photo(8, 8));
  // Looks for the baseline frame marker FF C0. After its 2-byte length and 1-byte precision, the
  // height sits at +5 and the width at +7. The i + 8 bound keeps both writes in range.
  for (std::size_t i = 2; i + 8 < bigJPEG.size(); ++i) {
    if (bigJPEG[i] == 0xFF && bigJPEG[i + 1] == 0xC0) {
      putBigEndian(bigJPEG, i + 5, 40000, 2);  // height
      putBigEndian(bigJPEG, i + 7, 40000, 2);  // width
      break;
    }
  }
  Data bigGIF = gif(8, 8, false);
  // The GIF screen width and height are little-endian 16-bit fields at bytes 6 to 9.
  bigGIF[6] = bigGIF[7] = bigGIF[8] = bigGIF[9] = 0xFF;  // 65535 by 65535

  for (const Data* data : {&bigPNG, &bigJPEG, &bigGIF}) {
    Error error;
    // The size is refused when the source is created, before any pixels are decoded.
    EXPECT_FALSE(CGImageSource::createWithData(*data, &error));
    EXPECT_EQ(error.code, static_cast<long>(CGImageErrorCode::TooLarge));
  }
  // 8000 x 8000 = 64,000,000 pixels, which fits under 64 Mi (67,108,864), while 9000 x 9000 =
  // 81,000,000 does not.
  EXPECT_TRUE(CGImageSizeIsAllowed(8000, 8000));
  EXPECT_FALSE(CGImageSizeIsAllowed(9000, 9000));  // over 64 Mi pixels
  // Only 400,000 pixels, yet refused, so a side of 40000 is too long on its own.
  EXPECT_FALSE(CGImageSizeIsAllowed(40000, 10));
  EXPECT_FALSE(CGImageSizeIsAllowed(0, 10));
}

TEST(CGImageDrawingTest, LargeReductionsAverageInsteadOfAliasing) {
  // One-pixel black and white checks reduced eightfold must come out an even grey.
  std::vector<std::uint8_t> pixels(400 * 400 * 4);
  for (std::size_t y = 0; y < 400; ++y) {
    for (std::size_t x = 0; x < 400; ++x) {
      std::uint8_t* p = pixels.data() + (y * 400 + x) * 4;
      // (x + y) % 2 alternates black and white at every pixel. Each 8x8 block averages 127.5, so a
      // reduction that averages gives 128 ± 1, while point sampling would give 0 or 255.
      p[0] = p[1] = p[2] = ((x + y) % 2) ? 255 : 0;
      p[3] = 255;
    }
  }
  const CGImageRef checks = CGImage::create(400, 400, std::move(pixels), true);
  auto context = CGContext::createBitmap(50, 50, 1, false);
  context->drawImage(CGRectMake(0, 0, 50, 50), *checks);
  const CGImageRef result = context->createImage();
  for (std::size_t y = 0; y < 50; ++y) {
    for (std::size_t x = 0; x < 50; ++x) {
      ASSERT_NEAR(result->pixel(x, y)[0], 128, 1) << x << "," << y;
      ASSERT_EQ(result->pixel(x, y)[3], 255);
    }
  }
}

TEST(CGImageDrawingTest, FlatColourStaysExactAtEveryScale) {
  const CGImageRef flat = solid(37, 23, 10, 200, 99);
  // The cases cover reductions and an enlargement with uneven ratios, so neither rounding nor edge
  // handling may shift the colour by even one.
  for (CGSize size : {CGSizeMake(5, 3), CGSizeMake(30, 20), CGSizeMake(100, 61)}) {
    auto context = CGContext::createBitmap(static_cast<std::size_t>(size.width),
                                           static_cast<std::size_t>(size.height), 1, false);
    context->drawImage(CGRectMake(0, 0, size.width, size.height), *flat);
    const CGImageRef result = context->createImage();
    for (std::size_t i = 0; i < result->width() * result->height() * 4; i += 4) {
      ASSERT_EQ(result->data()[i], 10);
      ASSERT_EQ(result->data()[i + 1], 200);
      ASSERT_EQ(result->data()[i + 2], 99);
      ASSERT_EQ(result->data()[i + 3], 255);
    }
  }
}

TEST(CGImageDrawingTest, CentredDrawCutsTheOverflowEquallyAndCropCopiesARegion) {
  // Quarter red, half green, quarter blue: shown with its height filling 32 points, only the
  // green middle is left in a 32-point square.
  std::vector<std::uint8_t> pixels(200 * 100 * 4);
  for (std::size_t y = 0; y < 100; ++y) {
    for (std::size_t x = 0; x < 200; ++x) {
      std::uint8_t* p = pixels.data() + (y * 200 + x) * 4;
      p[0] = x < 50 ? 255 : 0;
      p[1] = (x >= 50 && x < 150) ? 255 : 0;
      p[2] = x >= 150 ? 255 : 0;
      p[3] = 255;
    }
  }
  const CGImageRef bands = CGImage::create(200, 100, std::move(pixels), true);
  auto context = CGContext::createBitmap(32, 32, 1, false);
  // The 200 x 100 picture drawn 32 high is 64 wide, or 3.125 source pixels per point. Shifting it
  // by -16 shows points 16 to 48 of it, which is source columns 50 to 150: exactly the green band.
  context->drawImage(CGRectMake(-16, 0, 64, 32), *bands);
  const CGImageRef icon = context->createImage();
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      const std::uint8_t* p = icon->pixel(x, y);
      ASSERT_EQ(p[0], 0) << x;
      ASSERT_EQ(p[1], 255) << x;
      ASSERT_EQ(p[2], 0) << x;
    }
  }

  // x 40.5 to 60.5 is rounded out to pixel columns 40 to 61, which is 21 wide.
  const CGImageRef crop = CGImage::createWithImageInRect(*bands, CGRectMake(40.5, 10, 20, 5));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width(), 21u);  // rounded out to whole pixels
  EXPECT_EQ(crop->height(), 5u);
  EXPECT_EQ(crop->pixel(0, 0)[0], 255);   // source column 40, red
  EXPECT_EQ(crop->pixel(20, 0)[1], 255);  // source column 60, green
  // A rectangle entirely outside the picture gives no image.
  EXPECT_FALSE(CGImage::createWithImageInRect(*bands, CGRectMake(300, 0, 10, 10)));
}

TEST(CGImageDrawingTest, SoftLightFrameDarkensOnlyTheBorder) {
  // At scale 1 the canvas is 32 x 32 pixels, so the frame is a one-pixel ring.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(32, 32), false, 1);
  ASSERT_TRUE(UIImageContents::imageWithCGImage(solid(8, 8, 128, 128, 128))
                  ->drawInRect(CGRectMake(0, 0, 32, 32)));
  UIRectFrameUsingBlendMode(CGRectMake(0, 0, 32, 32), kCGBlendModeSoftLight);
  const CGImageRef icon = UIGraphicsGetImageFromCurrentImageContext()->CGImage();
  UIGraphicsEndImageContext();
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      const bool border = x == 0 || y == 0 || x == 31 || y == 31;
      // Soft light of black over a backdrop b gives b squared: 128 becomes 64.
      const std::uint8_t expected = border ? 64 : 128;
      ASSERT_EQ(icon->pixel(x, y)[0], expected) << x << "," << y;
      ASSERT_EQ(icon->pixel(x, y)[3], 255);
    }
  }
}

TEST(CGImageDrawingTest, StrokeIsCentredOnTheEdgeWithExactCoverage) {
  auto context = CGContext::createBitmap(4, 4, 1, false);
  context->setRGBStrokeColor(1, 1, 1, 1);
  context->saveGState();
  context->setLineWidth(3);
  context->restoreGState();  // back to one point
  // The one-point stroke is centred on x = 0, covering -0.5 to 0.5, so half of edge column 0 is
  // inked. A corner pixel gets 1 - 0.5 * 0.5 = 0.75 of its area, and 0.75 * 255 rounds to 191.
  context->strokeRect(CGRectMake(0, 0, 4, 4));
  const CGImageRef result = context->createImage();
  EXPECT_EQ(result->pixel(0, 0)[3], 191);  // a corner: three quarters covered
  EXPECT_EQ(result->pixel(1, 0)[3], 128);  // an edge: half
  EXPECT_EQ(result->pixel(1, 1)[3], 0);    // inside
}

TEST(CGImageDrawingTest, PathAndMaskClipsLetDrawingThroughOnlyInside) {
  auto context = CGContext::createBitmap(8, 8, 1, false);
  context->saveGState();
  // A triangle over the left half: its inside is painted, its edge in part, the rest not.
  context->beginPath();
  context->moveToPoint(0, 0);
  context->addLineToPoint(4, 0);
  context->addLineToPoint(0, 4);
  context->closePath();
  // The clip lasts until restoreGState, so the later fill with the mask is not limited by the
  // triangle.
  context->clip();
  context->setRGBFillColor(1, 1, 1, 1);
  context->fillRect(CGRectMake(0, 0, 8, 8));
  context->restoreGState();
  // A mask of a picture that is opaque on its top row only, stretched over the bottom rows.
  std::vector<std::uint8_t> pixels(2 * 2 * 4, 0);
  // The first 8 bytes are the two pixels of the mask's top row, set opaque white. The bottom row
  // stays fully clear.
  for (int i = 0; i < 8; ++i) pixels[i] = 255;
  const CGImageRef mask = CGImage::create(2, 2, pixels, false);
  ASSERT_TRUE(mask);
  context->saveGState();
  // The 2 x 2 mask is stretched over rows 6 and 7, one mask row per pixel row, with the mask's top
  // row landing on y 6.
  context->clipToMask(CGRectMake(0, 6, 8, 2), *mask);
  context->setRGBFillColor(1, 0, 0, 1);
  context->fillRect(CGRectMake(0, 0, 8, 8));
  context->restoreGState();
  const CGImageRef result = context->createImage();
  EXPECT_EQ(result->pixel(0, 0)[3], 255);
  // Pixel (1, 2) spans x 1 to 2 and y 2 to 3, and the hypotenuse x + y = 4 crosses it, so it is
  // partly covered.
  EXPECT_GT(result->pixel(1, 2)[3], 0);  // on the edge
  EXPECT_LT(result->pixel(1, 2)[3], 255);
  // All of pixel (3, 3) has x + y of 6 or more, outside the triangle.
  EXPECT_EQ(result->pixel(3, 3)[3], 0);
  EXPECT_EQ(result->pixel(4, 6)[0], 255);  // the mask's opaque row
  EXPECT_EQ(result->pixel(4, 7)[3], 0);    // its clear one
  EXPECT_EQ(result->pixel(4, 5)[3], 0);    // outside the mask's rectangle

  // Clearing makes pixels transparent again, inside the clip only.
  context->clearRect(CGRectMake(0, 0, 1, 8));
  EXPECT_EQ(context->createImage()->pixel(0, 0)[3], 0);
}

TEST(CGImageDrawingTest, LinearGradientsAndSeparableBlendModes) {
  auto context = CGContext::createBitmap(10, 1, 1, true);
  const CGFloat colours[8] = {0, 0, 0, 1, 1, 1, 1, 1};
  const CGFloat locations[2] = {0, 1};
  // From x 0 to 10: a pixel takes the colour where its centre projects.
  context->drawLinearGradient(colours, locations, 2, {0, 0}, {10, 0}, 0);
  CGImageRef result = context->createImage();
  // Pixel 9's centre is at 9.5, which is 0.95 of the way: 0.95 * 255 = 242.25, which becomes 242.
  EXPECT_EQ(result->pixel(0, 0)[0], 13);  // 0.05 of the way
  EXPECT_EQ(result->pixel(9, 0)[0], 242);
  // Between ends nearer together, nothing is painted beyond them unless asked.
  auto partial = CGContext::createBitmap(10, 1, 1, false);
  // The flag extends the end colour past x 6 but not the start colour before x 2, so pixel 1 stays
  // clear.
  partial->drawLinearGradient(colours, locations, 2, {2, 0}, {6, 0},
                              kCGGradientDrawsAfterEndLocation);
  result = partial->createImage();
  EXPECT_EQ(result->pixel(1, 0)[3], 0);
  EXPECT_EQ(result->pixel(9, 0)[0], 255);

  struct Case {
    CGBlendMode mode;
    std::uint8_t expected;
  };
  // Grey 0.4 over a backdrop of 0.6.
  for (const Case& c : {Case{kCGBlendModeMultiply, 61}, Case{kCGBlendModeDarken, 102},
                        Case{kCGBlendModeLighten, 153}}) {
    SCOPED_TRACE(c.mode);
    auto blended = CGContext::createBitmap(1, 1, 1, true);
    blended->setRGBFillColor(0.6, 0.6, 0.6, 1);
    blended->fillRect(CGRectMake(0, 0, 1, 1));
    blended->setBlendMode(c.mode);
    blended->setRGBFillColor(0.4, 0.4, 0.4, 1);
    blended->fillRect(CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(blended->createImage()->pixel(0, 0)[0], c.expected);
  }
}

class UIGraphicsTest : public ::testing::Test {
 protected:
  // One test sets the main screen's scale to 3. Resetting it here keeps that from reaching later
  // tests.
  void TearDown() override { UIScreen::resetForTesting(); }
  test::TempDir dir_;
};

// The side-file sizes: a picture is drawn into a canvas of the computed size and encoded.
TEST_F(UIGraphicsTest, PicturesDrawIntoCanvasesOfTheirTargetSize) {
  struct Case {
    std::size_t width, height;
    CGSize canvas;
    CGFloat scale;
    std::size_t pixelWidth, pixelHeight;
  } cases[] = {
      {800, 600, CGSizeMake(800, 600), 1, 800, 600},      // small copy: fits, unchanged
      {3000, 2000, CGSizeMake(1024, 682), 1, 1024, 682},  // small copy: longer side 1024
      {50, 20, CGSizeMake(100, 40), 0, 200, 80},          // thumbnail at the screen's scale 2
  };
  for (const Case& c : cases) {
    // All cases share one file name, so each case overwrites the previous picture.
    const std::string path = dir_.file("picture.jpg");
    writeFile(path, jpeg(*photo(c.width, c.height)));
    auto picture = UIImageContents::imageWithContentsOfFile(path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), CGSizeMake(c.width, c.height));

    UIGraphicsBeginImageContextWithOptions(c.canvas, false, c.scale);
    ASSERT_TRUE(picture->drawInRect(CGRectMake(0, 0, c.canvas.width, c.canvas.height)));
    auto drawn = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->size(), c.canvas);
    // The pixel width is the canvas width times the scale, for example 100 points at scale 2 gives
    // 200.
    EXPECT_EQ(drawn->pixelWidth(), c.pixelWidth);

    const CGImageRef jpegBack = decode(UIImageJPEGRepresentation(*drawn, 0.8).value());
    ASSERT_TRUE(jpegBack);
    EXPECT_EQ(jpegBack->width(), c.pixelWidth);
    EXPECT_EQ(jpegBack->height(), c.pixelHeight);
    const CGImageRef pngBack = decode(UIImagePNGRepresentation(*drawn).value());
    ASSERT_TRUE(pngBack);
    // PNG keeps the drawn pixels exactly, so the decode must match the context's own image.
    EXPECT_EQ(meanDifference(*pngBack, *drawn->CGImage()), 0.0);
  }
}

TEST_F(UIGraphicsTest, ReducedDecodeLooksLikeTheFullDecode) {
  const std::string path = dir_.file("photo.jpg");
  writeFile(path, jpeg(*photo(2400, 1600), 0.9));
  auto picture = UIImageContents::imageWithContentsOfFile(path);
  ASSERT_TRUE(picture);

  UIGraphicsBeginImageContext(CGSizeMake(300, 200));
  // Drawing the 2400 x 1600 file into 300 x 200 takes the reduced decode path. Below, the full
  // decode is scaled by CGContext for comparison.
  ASSERT_TRUE(picture->drawInRect(CGRectMake(0, 0, 300, 200)));
  const CGImageRef reduced = UIGraphicsGetImageFromCurrentImageContext()->CGImage();
  UIGraphicsEndImageContext();

  auto context = CGContext::createBitmap(300, 200, 1, false);
  context->drawImage(CGRectMake(0, 0, 300, 200), *picture->CGImage());
  EXPECT_LT(meanDifference(*reduced, *context->createImage()), 2.0);
}

TEST_F(UIGraphicsTest, DamagedPictureDataShowsWhenDrawnOrEncoded) {
  const Data good = jpeg(*photo(300, 200));
  const std::string path = dir_.file("cut.jpg");
  writeFile(path, Data(good.begin(), good.begin() + good.size() / 2));
  auto picture = UIImageContents::imageWithContentsOfFile(path);
  ASSERT_TRUE(picture);  // the header is intact
  UIGraphicsBeginImageContext(CGSizeMake(30, 20));
  Error error;
  // Only when the rows are actually decoded does the damage show, as a Corrupt error from the
  // draw.
  EXPECT_FALSE(picture->drawInRect(CGRectMake(0, 0, 30, 20), &error));
  EXPECT_EQ(error.code, static_cast<long>(CGImageErrorCode::Corrupt));
  UIGraphicsEndImageContext();
  // The encoders also give no result for the same damaged data.
  EXPECT_FALSE(UIImageJPEGRepresentation(*picture, 0.8));
  EXPECT_FALSE(UIImagePNGRepresentation(*picture));

  // A file that does not exist gives no image.
  EXPECT_FALSE(UIImageContents::imageWithContentsOfFile(dir_.file("missing.jpg")));
}

TEST_F(UIGraphicsTest, ContextsStackPerThreadAndRefuseImpossibleSizes) {
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  UIScreen::mainScreen()->setScale(3);
  // Scale 0 takes the screen's scale of 3, so 100/3 points becomes 100 pixels and 10 points
  // becomes 30.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(100.0 / 3, 10), true, 0);
  CGContext* outer = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->width(), 100u);
  EXPECT_EQ(outer->height(), 30u);
  EXPECT_TRUE(outer->isOpaque());

  UIGraphicsBeginImageContextWithOptions(CGSizeMake(100000, 100000), false, 1);
  // An impossible size leaves no current context, yet the following End still has to be called.
  // After it, the outer context is current again.
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);

  // Another thread starts with its own empty stack and does not see this thread's context.
  std::thread([] { EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr); }).join();

  auto image = UIGraphicsGetImageFromCurrentImageContext();
  EXPECT_EQ(image->scale(), 3);
  // An opaque context starts as black with full alpha.
  EXPECT_EQ(image->CGImage()->pixel(0, 0)[3], 255);  // opaque black
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  UIGraphicsEndImageContext();  // unpaired: harmless
}

// A dump names every picture by where it came from, never by a blank.
TEST_F(UIGraphicsTest, PicturesAreNamedByWhereTheyCameFrom) {
  const std::string path = dir_.file("Beach day.png");
  writeFile(path, png(*solid(4, 4, 10, 20, 30)));
  UIGraphicsBeginImageContext(CGSizeMake(2, 2));
  std::shared_ptr<const UIImageContents> drawn = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  // A bitmap's image can carry a name, which is later reported as that image's source.
  auto thumbnail = CGContext::createBitmap(2, 2, 1, true)->createImage("thumbnail of a.jpg");
  const std::pair<std::shared_ptr<UIImage>, const char*> cases[] = {
      {UIImage::imageWithContents(UIImageContents::imageWithContentsOfFile(path)), "Beach day.png"},
      {UIImage::imageWithContents(UIImageContents::imageWithData(png(*solid(2, 2, 0, 0, 0)))),
       "from data"},
      {UIImage::imageWithContents(UIImageContents::imageWithData(png(*solid(2, 2, 0, 0, 0))),
                                  "https://pics.example/a.png"),
       "https://pics.example/a.png"},
      {UIImage::imageWithContents(drawn), "drawn"},
      {UIImage::imageWithCGImage(solid(2, 2, 0, 0, 0)), "drawn"},
      {UIImage::imageWithCGImage(thumbnail), "thumbnail of a.jpg"},
      {std::make_shared<UIImage>(), "unnamed"},
  };
  for (const auto& [image, name] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(image);
    // Each view dumps exactly one attribute, image= followed by the name of where the picture came
    // from.
    EXPECT_EQ(std::make_shared<UIImageView>(image)->dumpAttributes(),
              std::vector<std::string>{std::string("image=") + name});
  }
}

}  // namespace
}  // namespace lumra
