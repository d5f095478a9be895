/*
 * Holds an image's pixels either as a raster or as an encoded source decoded on demand, and each
 * factory clamps a non-positive scale to 1. Sizes come from the source's header when there is one,
 * so layout needs no decode. CGImage decodes the whole picture once under the mutex and keeps it;
 * drawInRect reuses that raster when present and otherwise may decode a smaller one just for the
 * draw.
 */
#include "platform/UIKit/UIImageContents.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/CoreGraphics/CGContext.h"
#include "platform/UIKit/UIGraphics.h"

namespace lumra {

namespace {

std::shared_ptr<const UIImageContents> ContentsOfEncodedPicture(Data data, CGFloat scale,
                                                                std::string origin, Error* error) {
  auto source = CGImageSource::createWithData(std::move(data), error);
  if (!source) return nullptr;
  return std::make_shared<const UIImageContents>(nullptr, std::move(source), scale > 0 ? scale : 1,
                                                 std::move(origin));
}

}  // namespace

std::shared_ptr<const UIImageContents> UIImageContents::imageWithContentsOfFile(
    const std::string& path, Error* error) {
  // Opened at the end so tellg reports the file's length before anything is read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    SetError(error, Error::withDescription(NSCocoaErrorDomain, 260, "cannot open " + path));
    return nullptr;
  }
  const std::streamoff length = in.tellg();
  // The length is checked against the source's limit before a buffer of that size is allocated.
  if (length < 0 || static_cast<std::uint64_t>(length) > CGImageSource::kMaxEncodedBytes) {
    SetError(error, Error::withDescription(kCGImageErrorDomain,
                                           static_cast<long>(CGImageErrorCode::TooLarge),
                                           "image file too large"));
    return nullptr;
  }
  Data data(static_cast<std::size_t>(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), length)) {
    SetError(error, Error::withDescription(NSCocoaErrorDomain, 256, "cannot read " + path));
    return nullptr;
  }
  // The origin is the bare file name: "/tmp/a/cat.jpg" becomes "cat.jpg".
  return ContentsOfEncodedPicture(std::move(data), 1,
                                  std::filesystem::path(path).filename().string(), error);
}

std::shared_ptr<const UIImageContents> UIImageContents::imageWithData(Data data, CGFloat scale,
                                                                      Error* error) {
  return ContentsOfEncodedPicture(std::move(data), scale, "from data", error);
}

std::shared_ptr<const UIImageContents> UIImageContents::imageWithCGImage(CGImageRef image,
                                                                         CGFloat scale) {
  if (!image) return nullptr;
  std::string origin = image->origin().empty() ? "drawn" : image->origin();
  return std::make_shared<const UIImageContents>(std::move(image), nullptr, scale > 0 ? scale : 1,
                                                 std::move(origin));
}

std::size_t UIImageContents::pixelWidth() const {
  // An encoded picture's size comes from its source without decoding; otherwise it comes from the
  // raster.
  return source_ ? source_->width() : decoded_->width();
}

std::size_t UIImageContents::pixelHeight() const {
  return source_ ? source_->height() : decoded_->height();
}

CGSize UIImageContents::size() const {
  // A 200 x 100 pixel picture at scale 2 is 100 x 50 points.
  return CGSizeMake(static_cast<CGFloat>(pixelWidth()) / scale_,
                    static_cast<CGFloat>(pixelHeight()) / scale_);
}

CGImageRef UIImageContents::CGImage(Error* error) const {
  std::lock_guard lock(mutex_);
  if (!decoded_) decoded_ = source_->createImage(error);
  return decoded_;
}

bool UIImageContents::drawInRect(CGRect rect, Error* error) const {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return false;
  CGImageRef image;
  {
    std::lock_guard lock(mutex_);
    image = decoded_;
  }
  if (!image) {
    // Pixels needed: a 100-point-wide rect in a scale-2 context needs 200; fabs covers flipped
    // rects with negative sizes and ceil rounds a fractional count up.
    const double wide = std::ceil(std::fabs(rect.size.width) * context->scale());
    const double high = std::ceil(std::fabs(rect.size.height) * context->scale());
    // A JPEG decodes cheaply at any smaller size, a PNG at half its size or less; anything else
    // is decoded whole once and kept.
    const auto width = static_cast<double>(source_->width());
    const auto height = static_cast<double>(source_->height());
    // For a 400 x 300 PNG, a 200 x 150 pixel draw is reduced but 201 x 150 is not; a JPEG needs
    // both sides strictly smaller than its own.
    const bool reduced = source_->type() == CGImageSourceType::JPEG ? wide < width && high < height
                         : source_->type() == CGImageSourceType::PNG
                             ? wide * 2 <= width && high * 2 <= height
                             : false;
    if (!reduced) {
      image = CGImage(error);
    } else {
      // A reduced raster is not stored in decoded_, so each such draw decodes again.
      image = source_->createImageAtLeast(static_cast<std::size_t>(wide),
                                          static_cast<std::size_t>(high), error);
    }
  }
  if (!image) return false;
  context->drawImage(rect, *image);
  return true;
}

}  // namespace lumra
