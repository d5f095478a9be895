#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageSource.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// The pixels behind an image object: either a decoded raster or an encoded picture that is
// decoded when first needed, and then only at the size it is drawn at (a 12-megapixel photo drawn
// into a thumbnail decodes at an eighth of its size). `scale` is pixels per point, so the size in
// points is the pixel size divided by it. Immutable apart from the cached full decode, which is
// guarded, so one object may be used from several threads.
class UIImageContents {
 public:
  // The picture in the file (JPEG, PNG or the first frame of a GIF) at scale 1. Only the header
  // is read here: nullptr (with the error) when the file cannot be read, is not a picture or is
  // larger than the image limits. Damaged picture data shows when it is drawn or encoded.
  static std::shared_ptr<const UIImageContents> imageWithContentsOfFile(const std::string& path,
                                                                        Error* error = nullptr);
  static std::shared_ptr<const UIImageContents> imageWithData(Data data, CGFloat scale = 1,
                                                              Error* error = nullptr);
  // nullptr when image is.
  static std::shared_ptr<const UIImageContents> imageWithCGImage(CGImageRef image,
                                                                 CGFloat scale = 1);

  // Where the picture came from, as a reader of a screen's dump knows it: the file's name, "from
  // data" for bytes handed over, the raster's own origin, or "drawn" for one made in code.
  const std::string& origin() const { return origin_; }

  // The size in points.
  CGSize size() const;
  CGFloat scale() const { return scale_; }
  std::size_t pixelWidth() const;
  std::size_t pixelHeight() const;

  // The whole picture decoded (kept after the first call); nullptr when the data is damaged.
  CGImageRef CGImage(Error* error = nullptr) const;
  // Draws the picture stretched over rect (in points) into the current image context, decoding
  // an encoded picture only as large as the context's pixels need. False, drawing nothing, when
  // there is no current context or the picture data is damaged.
  bool drawInRect(CGRect rect, Error* error = nullptr) const;

  UIImageContents(CGImageRef image, std::shared_ptr<const CGImageSource> source, CGFloat scale,
                  std::string origin)
      : scale_(scale),
        origin_(std::move(origin)),
        source_(std::move(source)),
        decoded_(std::move(image)) {}

 private:
  CGFloat scale_;
  std::string origin_;
  std::shared_ptr<const CGImageSource> source_;
  mutable std::mutex mutex_;
  mutable CGImageRef decoded_;
};

}  // namespace lumra
