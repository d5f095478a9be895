/*
 * Makes UIImage values, each a name, a size in points and a scale, with shared picture data when
 * built from a UIImageContents or a raster. imageNamed finds a bundle resource and reads only the
 * 24-byte PNG header to learn its pixel size, which it divides by the scale of the file it chose.
 * The other factories either go through imageWithNameSize or fill the fields from the contents
 * they wrap.
 */
#include "platform/UIKit/UIImage.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

#include "platform/Foundation/NSBundle.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {

namespace {

// Width and height from a PNG's IHDR chunk, which always comes first.
std::optional<CGSize> PNGPixelSize(const std::string& path) {
  // Reads the 8-byte signature and the first chunk's length, type, width and height; a shorter or
  // unreadable file gives nullopt.
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 24> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 8; ++i) {
    if (header[i] != kSignature[i]) return std::nullopt;
  }
  if (header[12] != 'I' || header[13] != 'H' || header[14] != 'D' || header[15] != 'R') {
    return std::nullopt;
  }
  // Big-endian 32-bit read: bytes 00 00 02 80 at offset 16 give a width of 640.
  auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
  };
  return CGSize{static_cast<CGFloat>(be32(16)), static_cast<CGFloat>(be32(20))};
}

}  // namespace

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  std::string base = name, type = "png";
  // Splits at the last dot, so "a.b.png" looks for "a.b" of type "png"; the stored name keeps its
  // extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    base = name.substr(0, dot);
    type = name.substr(dot + 1);
  }
  auto bundle = NSBundle::mainBundle();
  UIScreen* screen = UIScreen::mainScreen();
  CGFloat screenScale = screen ? screen->scale() : 1;
  std::optional<std::string> path;
  CGFloat scale = 1;
  // A scale-3 screen also takes the @2x file, at scale 2; without one, the plain file is used at
  // scale 1.
  if (screenScale >= 2) {
    path = bundle->pathForResource(base + "@2x", type);
    if (path) scale = 2;
  }
  if (!path) path = bundle->pathForResource(base, type);
  if (!path) return nullptr;
  std::optional<CGSize> pixels = PNGPixelSize(*path);
  if (!pixels) return nullptr;
  // A 64 x 48 pixel @2x file gives a 32 x 24 point image at scale 2.
  return imageWithNameSize(name, {pixels->width / scale, pixels->height / scale}, scale);
}

std::shared_ptr<UIImage> UIImage::imageWithNameSize(std::string name, CGSize size, CGFloat scale) {
  auto image = std::make_shared<UIImage>();
  image->name = std::move(name);
  image->size = size;
  image->scale = scale;
  return image;
}

std::shared_ptr<UIImage> UIImage::imageWithContents(std::shared_ptr<const UIImageContents> contents,
                                                    std::string name) {
  if (!contents) return nullptr;
  if (name.empty()) name = contents->origin();
  auto image = imageWithNameSize(std::move(name), contents->size(), contents->scale());
  image->contents = std::move(contents);
  return image;
}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(CGImageRef image, CGFloat scale) {
  if (!image) return nullptr;
  auto made = std::make_shared<UIImage>();
  made->contents = UIImageContents::imageWithCGImage(image, scale);
  made->name = made->contents->origin();
  made->size = {static_cast<CGFloat>(image->width()) / scale,
                static_cast<CGFloat>(image->height()) / scale};
  made->scale = scale;
  return made;
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth(long left, long top) const {
  // The copy shares the original's contents pointer; only the caps differ.
  auto copy = std::make_shared<UIImage>(*this);
  copy->leftCapWidth = left;
  copy->topCapHeight = top;
  return copy;
}

}  // namespace lumra
