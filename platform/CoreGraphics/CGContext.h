#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/CoreGraphics/CGImageResampler.h"

namespace lumra {

// How drawn colour combines with what is already in the context (the platform's blend modes
// and their values; only the ones the app draws with).
enum CGBlendMode {
  kCGBlendModeNormal = 0,
  kCGBlendModeMultiply = 1,
  kCGBlendModeDarken = 4,
  kCGBlendModeLighten = 5,
  kCGBlendModeSoftLight = 8,
};

enum CGLineCap {
  kCGLineCapButt = 0,
  kCGLineCapRound = 1,
  kCGLineCapSquare = 2,
};

// Whether a gradient also paints before its start and after its end (with the end colours).
enum CGGradientDrawingOptions : unsigned {
  kCGGradientDrawsBeforeStartLocation = 1 << 0,
  kCGGradientDrawsAfterEndLocation = 1 << 1,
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

  // The graphics state (colours, line width, blend mode, clip) is saved and restored as a stack.
  void saveGState();
  void restoreGState();

  // Colour components from 0 to 1, not premultiplied. Both colours start opaque black.
  void setRGBFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  void setRGBStrokeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  // Starts at 1 point.
  void setLineWidth(CGFloat width);
  void setBlendMode(CGBlendMode mode);
  // Starts as butt.
  void setLineCap(CGLineCap cap);

  // Narrows the clip to the whole pixels whose centres lie in rect; nothing is painted outside
  // the clip. It starts as the whole context.
  void clipToRect(CGRect rect);
  // Narrows the clip to the inside of the current path (non-zero winding, anti-aliased edges:
  // a pixel the path covers in part is painted in part) and empties the path.
  void clip();
  // Narrows the clip to where image, stretched over rect, is opaque: its alpha lets drawing
  // through (whole pixels whose centres lie in rect; nothing outside rect).
  void clipToMask(CGRect rect, const CGImage& image);

  // Makes the pixels of rect (whole pixels whose centres lie in it, inside the clip)
  // transparent; an opaque context's become black.
  void clearRect(CGRect rect);

  // Paints rect with the fill colour.
  void fillRect(CGRect rect);
  // Paints a line of the line width centred on the edges of rect with the stroke colour.
  void strokeRect(CGRect rect);
  // The current path, in user space. beginPath empties it; fillPath and strokePath paint it and
  // empty it. An arc runs from startAngle to endAngle (radians; angle 0 points along +x, and with
  // y growing downwards growing angles turn clockwise on the picture); `clockwise` true makes the
  // angle decrease, as the platform's flag does. An arc added while a subpath is open is joined to
  // it by a line; otherwise it starts a subpath.
  void beginPath();
  void moveToPoint(CGFloat x, CGFloat y);
  void addLineToPoint(CGFloat x, CGFloat y);
  void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle,
              bool clockwise);
  void closePath();
  // Paints the inside of the path (non-zero winding) with the fill colour, anti-aliased.
  void fillPath();
  // Paints a line of the line width along the path with the stroke colour and the line cap
  // (joins are round).
  void strokePath();
  // Paints colours that go from the start radius to the end radius about `centre`: `count` RGBA
  // colours (4 components each, not premultiplied) at `locations` from 0 to 1.
  void drawRadialGradient(const CGFloat* colours, const CGFloat* locations, std::size_t count,
                          CGPoint centre, CGFloat startRadius, CGFloat endRadius, unsigned options);
  // The same along the line from `start` to `end`: every point takes the colour of where it
  // projects onto that line. Without a clip it paints the whole context (between the ends,
  // unless the options paint beyond them).
  void drawLinearGradient(const CGFloat* colours, const CGFloat* locations, std::size_t count,
                          CGPoint start, CGPoint end, unsigned options);

  // Draws image stretched over rect: large reductions average the covered area, small ones and
  // enlargements interpolate. Whatever falls outside the context is cut off.
  void drawImage(CGRect rect, const CGImage& image);

  // A snapshot of the pixels (CGBitmapContextCreateImage), with the origin its maker gives it.
  CGImageRef createImage(std::string origin = {}) const;

 private:
  struct GState {
    CGFloat fill[4] = {0, 0, 0, 1};
    CGFloat stroke[4] = {0, 0, 0, 1};
    CGFloat lineWidth = 1;
    CGBlendMode blendMode = kCGBlendModeNormal;
    CGLineCap lineCap = kCGLineCapButt;
    // Clip in device pixels, [x0, x1) x [y0, y1).
    std::size_t clipX0 = 0, clipX1 = SIZE_MAX, clipY0 = 0, clipY1 = SIZE_MAX;
    // Within that rectangle, how much of each pixel a path clip lets through (width by height,
    // 0 to 1); none means all of it. Shared by saved states, never changed in place.
    std::shared_ptr<const std::vector<float>> clipMask;
  };
  // A run of connected points in device pixels.
  struct Subpath {
    std::vector<CGPoint> points;
    bool closed = false;
  };

  CGContext(std::size_t width, std::size_t height, CGFloat scale, bool opaque);
  // Paints colour over the area inside outer and outside inner (device pixels).
  void paintCoverage(CGRect outer, const CGRect* inner, const CGFloat colour[4]);
  void blendPixel(std::uint8_t* dst, const float source[4]) const;
  // Paints colour into pixel (x, y) with the given coverage from 0 to 1.
  void paintPixel(std::size_t x, std::size_t y, const CGFloat colour[4], double coverage);
  // The part of image drawn over rect that falls in the clip rectangle: where it goes, and its
  // pixels resampled into block (left empty when nothing falls there).
  CGImageResampler::Target imageTarget(CGRect rect, const CGImage& image,
                                       std::vector<std::uint8_t>* block) const;
  // How much the clip lets through at pixel (x, y), from 0 to 1.
  double clipCoverage(std::size_t x, std::size_t y) const {
    if (!inClip(x, y)) return 0;
    return state_.clipMask ? (*state_.clipMask)[y * width_ + x] : 1;
  }
  // Calls paint(x, y, coverage) for every pixel the current path covers (non-zero winding),
  // and empties the path.
  template <class Paint>
  void coverPath(Paint&& paint);
  // Paints the gradient colour at parameter t (0 at the start, 1 at the end) of every pixel.
  template <class Parameter>
  void paintGradient(const CGFloat* colours, const CGFloat* locations, std::size_t count,
                     unsigned options, Parameter&& parameter);
  CGPoint toDevice(CGFloat x, CGFloat y) const { return {x * scale_, y * scale_}; }
  bool inClip(std::size_t x, std::size_t y) const {
    return x >= state_.clipX0 && x < state_.clipX1 && y >= state_.clipY0 && y < state_.clipY1;
  }

  std::size_t width_;
  std::size_t height_;
  CGFloat scale_;
  bool opaque_;
  std::vector<std::uint8_t> pixels_;
  GState state_;
  std::vector<GState> saved_;
  std::vector<Subpath> path_;
};

}  // namespace lumra
