#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/CoreGraphics/CGImage.h"

namespace lumra {

// How drawn colour combines with what is already in the context (the platform's blend modes
// and their values; only the ones the app draws with).
enum CGBlendMode {
  kCGBlendModeNormal = 0,
  kCGBlendModeSoftLight = 8,
};

// A bitmap drawing context: width by height pixels of premultiplied RGBA. User space is in
// points with the origin at the top left and y growing downwards (the convention of the UIKit
// image contexts that make these); one point is `scale` pixels. Rectangles are filled with exact
// anti-aliased coverage of partly covered pixels; images are drawn into whole pixels (those whose
// centre lies in the rectangle). Not thread-safe: one thread draws into a context at a time.
class CGContext {
 public:
  // A context cleared to transparent, or to opaque black when opaque (its alpha then stays 255
  // and its images say they are opaque). nullptr when the size is outside the image limits.
  static std::unique_ptr<CGContext> createBitmap(std::size_t width, std::size_t height,
                                                 CGFloat scale, bool opaque);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  CGFloat scale() const { return scale_; }
  bool isOpaque() const { return opaque_; }

  // The graphics state (colours, line width, blend mode) is saved and restored as a stack.
  void saveGState();
  void restoreGState();

  // Colour components from 0 to 1, not premultiplied. Both colours start opaque black.
  void setRGBFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  void setRGBStrokeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  // Starts at 1 point.
  void setLineWidth(CGFloat width);
  void setBlendMode(CGBlendMode mode);

  // Paints rect with the fill colour.
  void fillRect(CGRect rect);
  // Paints a line of the line width centred on the edges of rect with the stroke colour.
  void strokeRect(CGRect rect);
  // Draws image stretched over rect: large reductions average the covered area, small ones and
  // enlargements interpolate. Whatever falls outside the context is cut off.
  void drawImage(CGRect rect, const CGImage& image);

  // A snapshot of the pixels (CGBitmapContextCreateImage).
  CGImageRef createImage() const;

 private:
  struct GState {
    CGFloat fill[4] = {0, 0, 0, 1};
    CGFloat stroke[4] = {0, 0, 0, 1};
    CGFloat lineWidth = 1;
    CGBlendMode blendMode = kCGBlendModeNormal;
  };

  CGContext(std::size_t width, std::size_t height, CGFloat scale, bool opaque);
  // Paints colour over the area inside outer and outside inner (device pixels).
  void paintCoverage(CGRect outer, const CGRect* inner, const CGFloat colour[4]);
  void blendPixel(std::uint8_t* dst, const float source[4]) const;

  std::size_t width_;
  std::size_t height_;
  CGFloat scale_;
  bool opaque_;
  std::vector<std::uint8_t> pixels_;
  GState state_;
  std::vector<GState> saved_;
};

}  // namespace lumra
