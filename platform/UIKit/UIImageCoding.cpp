/*
 * Encodes a UIImageContents as JPEG or PNG from its full decoded raster, which CGImage makes once
 * and caches in the contents; a failed decode gives nullopt before any encoding is tried.
 */
#include "platform/UIKit/UIImageCoding.h"

#include "platform/CoreGraphics/CGImageDestination.h"

namespace lumra {

std::optional<Data> UIImageJPEGRepresentation(const UIImageContents& image,
                                              CGFloat compressionQuality) {
  const CGImageRef pixels = image.CGImage();
  if (!pixels) return std::nullopt;
  return CGImageDestination::JPEGData(*pixels, compressionQuality);
}

std::optional<Data> UIImagePNGRepresentation(const UIImageContents& image) {
  const CGImageRef pixels = image.CGImage();
  if (!pixels) return std::nullopt;
  return CGImageDestination::PNGData(*pixels);
}

}  // namespace lumra
