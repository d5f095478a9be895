#pragma once

#include <memory>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/CoreGraphics/CGImage.h"

namespace lumra {

class UIImageContents;

// An image: its name, its size in points and its scale, plus its picture data when it was read
// from a file or made in code (UIImageContents decodes it, at a reduced size where a drawing
// needs no more).
class UIImage {
 public:
  // Where the image came from, as the dump shows it: the bundle resource's name, or the origin of
  // its picture data when it was given none (a file's name, "from data", "drawn").
  std::string name;
  CGSize size;
  CGFloat scale = 1;
  std::shared_ptr<const UIImageContents> contents;

  // The bundle image `name` ("arrow.png"; a name without extension means PNG). Prefers the
  // "@2x" file on a scale-2 screen. Its size is read from the PNG header; nullptr when the
  // bundle has no such image.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  // An image known only by name and size (for images made in code and for tests).
  static std::shared_ptr<UIImage> imageWithNameSize(std::string name, CGSize size,
                                                    CGFloat scale = 1);
  // An image of the picture `contents` (its size in points and its scale), named by the
  // contents' origin unless `name` says otherwise; nullptr when contents is.
  static std::shared_ptr<UIImage> imageWithContents(std::shared_ptr<const UIImageContents> contents,
                                                    std::string name = {});

  // An image of the raster, its size in points the pixel size over scale, named by the raster's
  // origin; nullptr when image is.
  static std::shared_ptr<UIImage> imageWithCGImage(CGImageRef image, CGFloat scale = 1);

  // The name, or "unnamed" for an image made without one, so that a dump never shows a blank.
  std::string dumpName() const { return name.empty() ? "unnamed" : name; }

  // The caps a stretchable image keeps unscaled (0 for an image that stretches whole).
  long leftCapWidth = 0;
  long topCapHeight = 0;
  // A copy that keeps `left` points at its left end and `top` at its top when stretched.
  std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth(long left, long top) const;
};

}  // namespace lumra
