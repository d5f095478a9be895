/*
 * Draws into an in-memory premultiplied RGBA byte buffer. Each drawing call scales user-space
 * points to device pixels and works out how much of each pixel it covers: exact area for
 * rectangles, 4×4 supersampling for paths and strokes. That coverage is multiplied by the clip (a
 * pixel rectangle plus an optional float mask), and the result goes to blendPixel as a
 * premultiplied source colour. saveGState pushes a copy of state_ onto saved_, and clip masks are
 * replaced rather than edited, so restoring brings the earlier clip back. Path calls build up
 * device points in path_, which fillPath, clip and strokePath use and then empty; images go
 * through imageTarget, which resamples only the visible pixels for drawImage or clipToMask.
 */
#include "platform/CoreGraphics/CGContext.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/CoreGraphics/CGImageResampler.h"

namespace lumra {
namespace {

// How much of the pixel span [p, p + 1) lies in [low, high).
double spanCoverage(double p, double low, double high) {
  // Length of the overlap, never negative; for example p = 2, low = 2.3, high = 5 gives min(3, 5)
  // - max(2, 2.3) = 0.7.
  return std::max(0.0, std::min(p + 1, high) - std::max(p, low));
}

// The pixel index range [first, end) of a device interval, clipped to [0, limit).
void pixelRange(double low, double high, std::size_t limit, std::size_t* first, std::size_t* end) {
  // Flooring the low end and ceiling the high end keeps every pixel the interval touches even in
  // part; for example low = -1.5, high = 3.2, limit 10 gives [0, 4).
  const double lo = std::clamp(std::floor(low), 0.0, static_cast<double>(limit));
  // An interval wholly left of 0 or past limit clamps both ends to one value, and *end is raised
  // to *first, so the range comes out empty instead of wrapping.
  const double hi = std::clamp(std::ceil(high), 0.0, static_cast<double>(limit));
  *first = static_cast<std::size_t>(lo);
  *end = std::max(*first, static_cast<std::size_t>(hi));
}

// Takes un-premultiplied components in [0, 1]. A source at or below one half darkens; for example
// backdrop 0.5 with source 0.25 gives 0.5 - 0.5 * 0.5 * 0.5 = 0.375.
float softLight(float backdrop, float source) {
  if (source <= 0.5f) return backdrop - (1 - 2 * source) * backdrop * (1 - backdrop);
  const float d =
      backdrop <= 0.25f ? ((16 * backdrop - 12) * backdrop + 4) * backdrop : std::sqrt(backdrop);
  return backdrop + (2 * source - 1) * (d - backdrop);
}

// Clamps first so out-of-range floats cannot wrap in the cast; lround rounds halves away from
// zero, so 0.5 becomes 127.5 and then 128.
std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

// Standardizes before scaling so negative sizes flip the origin; for example (10, 10, -4, 2) at
// scale 2 becomes (12, 20, 8, 4).
CGRect deviceRect(CGRect rect, CGFloat scale) {
  rect = CGRectStandardize(rect);
  return CGRectMake(rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale,
                    rect.size.height * scale);
}

}  // namespace

std::unique_ptr<CGContext> CGContext::createBitmap(std::size_t width, std::size_t height,
                                                   CGFloat scale, bool opaque) {
  // !(scale > 0) rejects NaN as well as zero and negatives, because every comparison with NaN is
  // false.
  if (!CGImageSizeIsAllowed(width, height) || !(scale > 0) || !std::isfinite(scale)) {
    return nullptr;
  }
  return std::unique_ptr<CGContext>(new CGContext(width, height, scale, opaque));
}

CGContext::CGContext(std::size_t width, std::size_t height, CGFloat scale, bool opaque)
    : width_(width),
      height_(height),
      scale_(scale),
      opaque_(opaque),
      pixels_(width * height * 4, 0) {
  // Only the alpha bytes (offset 3, stride 4) are set; RGB stays 0, which is opaque black in
  // premultiplied form.
  if (opaque_) {
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
  }
}

// Copies the whole state, including the clip rectangle and the shared mask pointer; path_ is not
// part of it and is not saved.
void CGContext::saveGState() { saved_.push_back(state_); }

void CGContext::restoreGState() {
  // A restore with nothing saved is ignored rather than treated as an error.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

// Stored un-premultiplied; paintCoverage and paintPixel multiply by alpha and coverage when
// painting.
void CGContext::setRGBFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  const CGFloat colour[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) state_.fill[i] = std::clamp(colour[i], 0.0, 1.0);
}

void CGContext::setRGBStrokeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  const CGFloat colour[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) state_.stroke[i] = std::clamp(colour[i], 0.0, 1.0);
}

void CGContext::setLineWidth(CGFloat width) {
  // A negative or non-finite width keeps the previous one. Zero is accepted, and strokeRect and
  // strokePath then paint nothing.
  if (width >= 0 && std::isfinite(width)) state_.lineWidth = width;
}

void CGContext::setBlendMode(CGBlendMode mode) { state_.blendMode = mode; }

void CGContext::setLineCap(CGLineCap cap) { state_.lineCap = cap; }

void CGContext::fillRect(CGRect rect) {
  // A null inner rectangle means the whole of the device rectangle is covered.
  paintCoverage(deviceRect(rect, scale_), nullptr, state_.fill);
}

void CGContext::strokeRect(CGRect rect) {
  const CGRect r = deviceRect(rect, scale_);
  // The line straddles each edge. For a 10×10 rect at the origin, scale 1, width 2: half = 1,
  // outer (-1, -1, 12, 12), inner (1, 1, 8, 8).
  const CGFloat half = state_.lineWidth * scale_ / 2;
  if (!(half > 0)) return;
  const CGRect outer = CGRectMake(r.origin.x - half, r.origin.y - half, r.size.width + 2 * half,
                                  r.size.height + 2 * half);
  const CGRect inner = CGRectMake(r.origin.x + half, r.origin.y + half, r.size.width - 2 * half,
                                  r.size.height - 2 * half);
  // When the line is wider than the rectangle, inner has no area, so the whole outer box is
  // painted rather than taking away a negative-size rect.
  const bool hollow = inner.size.width > 0 && inner.size.height > 0;
  paintCoverage(outer, hollow ? &inner : nullptr, state_.stroke);
}

// Coverage is the product of the x and y overlaps with outer, minus the same product for inner.
// That is the exact area for axis-aligned rectangles; for example outer [0.5, 3.5) on both axes
// gives pixel (0, 0) a coverage of 0.25.
void CGContext::paintCoverage(CGRect outer, const CGRect* inner, const CGFloat colour[4]) {
  const double minX = outer.origin.x, maxX = outer.origin.x + outer.size.width;
  const double minY = outer.origin.y, maxY = outer.origin.y + outer.size.height;
  std::size_t x0, x1, y0, y1;
  pixelRange(minX, maxX, width_, &x0, &x1);
  pixelRange(minY, maxY, height_, &y0, &y1);
  for (std::size_t y = y0; y < y1; ++y) {
    const double py = static_cast<double>(y);
    const double coverY = spanCoverage(py, minY, maxY);
    // Computed once per row because it does not depend on x.
    const double innerY =
        inner ? spanCoverage(py, inner->origin.y, inner->origin.y + inner->size.height) : 0;
    for (std::size_t x = x0; x < x1; ++x) {
      const double px = static_cast<double>(x);
      double coverage = spanCoverage(px, minX, maxX) * coverY;
      if (inner) {
        coverage -= spanCoverage(px, inner->origin.x, inner->origin.x + inner->size.width) * innerY;
      }
      coverage *= clipCoverage(x, y);
      // Pixels with no coverage, or outside the clip, are skipped so blendPixel never touches
      // them.
      if (coverage <= 0) continue;
      // Alpha is scaled by coverage and the colour is premultiplied by that alpha, which is the
      // form blendPixel expects.
      const auto alpha = static_cast<float>(colour[3] * coverage);
      const float source[4] = {static_cast<float>(colour[0]) * alpha,
                               static_cast<float>(colour[1]) * alpha,
                               static_cast<float>(colour[2]) * alpha, alpha};
      blendPixel(pixels_.data() + (y * width_ + x) * 4, source);
    }
  }
}

// The source is premultiplied floats; the output alpha is always source-over. For Normal, source
// red 0.5 at alpha 0.5 over opaque white gives red 0.5 + 1 * 0.5 = 1 and alpha 1.
void CGContext::blendPixel(std::uint8_t* dst, const float source[4]) const {
  const float sa = source[3];
  const float d[4] = {dst[0] / 255.0f, dst[1] / 255.0f, dst[2] / 255.0f, dst[3] / 255.0f};
  const float da = d[3];
  float out[4];
  out[3] = sa + da - sa * da;
  for (int c = 0; c < 3; ++c) {
    // The other modes un-premultiply both colours and mix them, then weight the source alone, the
    // backdrop alone and the mixed overlap by their alphas. With either alpha at zero that
    // weighting reduces to source-over, so the plain branch handles it.
    if (state_.blendMode != kCGBlendModeNormal && sa > 0 && da > 0) {
      // The minimum with 1 keeps a colour that 8-bit rounding has left slightly above its alpha
      // from producing a value over 1.
      const float backdrop = std::min(d[c] / da, 1.0f);
      const float colour = std::min(source[c] / sa, 1.0f);
      float mixed = colour;
      switch (state_.blendMode) {
        case kCGBlendModeSoftLight:
          mixed = softLight(backdrop, colour);
          break;
        case kCGBlendModeMultiply:
          mixed = backdrop * colour;
          break;
        case kCGBlendModeDarken:
          mixed = std::min(backdrop, colour);
          break;
        case kCGBlendModeLighten:
          mixed = std::max(backdrop, colour);
          break;
        default:
          break;
      }
      out[c] = source[c] * (1 - da) + d[c] * (1 - sa) + sa * da * mixed;
    } else {
      out[c] = source[c] + d[c] * (1 - sa);
    }
    // Keeps the premultiplied rule that no colour exceeds its alpha.
    out[c] = std::min(out[c], out[3]);
  }
  for (int c = 0; c < 4; ++c) dst[c] = toByte(out[c]);
  // An opaque context keeps alpha at 255 whatever was blended.
  if (opaque_) dst[3] = 255;
}

void CGContext::clipToRect(CGRect rect) {
  const CGRect r = deviceRect(rect, scale_);
  std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  // A zero-size or NaN rectangle leaves all four bounds at 0, so the intersection below empties
  // the clip completely.
  if (r.size.width > 0 && r.size.height > 0) {
    pixelRange(r.origin.x - 0.5, r.origin.x + r.size.width - 0.5, width_, &x0, &x1);
    pixelRange(r.origin.y - 0.5, r.origin.y + r.size.height - 0.5, height_, &y0, &y1);
  }
  // Each bound can only narrow the existing clip; only restoreGState widens it again.
  state_.clipX0 = std::max(state_.clipX0, x0);
  state_.clipX1 = std::min(state_.clipX1, x1);
  state_.clipY0 = std::max(state_.clipY0, y0);
  state_.clipY1 = std::min(state_.clipY1, y1);
}

// Pixels are overwritten, not blended, so the blend mode and colours play no part.
void CGContext::clearRect(CGRect rect) {
  const CGRect r = deviceRect(rect, scale_);
  if (!(r.size.width > 0 && r.size.height > 0)) return;
  std::size_t x0, x1, y0, y1;
  pixelRange(r.origin.x - 0.5, r.origin.x + r.size.width - 0.5, width_, &x0, &x1);
  pixelRange(r.origin.y - 0.5, r.origin.y + r.size.height - 0.5, height_, &y0, &y1);
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      if (!inClip(x, y)) continue;
      std::uint8_t* pixel = pixels_.data() + (y * width_ + x) * 4;
      std::fill(pixel, pixel + 4, 0);
      if (opaque_) pixel[3] = 255;
    }
  }
}

// For example origin.x 0.3 with width 2: ceil(-0.2) is 0 and ceil(1.8) is 2, so pixels 0 and 1 are
// drawn, with centres 0.5 and 1.5 inside [0.3, 2.3).
CGImageResampler::Target CGContext::imageTarget(CGRect rect, const CGImage& image,
                                                std::vector<std::uint8_t>* block) const {
  CGImageResampler::Target target;
  const CGRect r = deviceRect(rect, scale_);
  if (!(r.size.width > 0 && r.size.height > 0)) return target;
  // Whole pixels whose centres fall inside the rectangle, and inside the clip: pixel p's centre
  // p + 0.5 lies in [origin, origin + size) for p from ceil(origin - 0.5) up to that of the end.
  std::size_t x0, x1, y0, y1;
  pixelRange(std::ceil(r.origin.x - 0.5), r.origin.x + r.size.width - 0.5, width_, &x0, &x1);
  pixelRange(std::ceil(r.origin.y - 0.5), r.origin.y + r.size.height - 0.5, height_, &y0, &y1);
  x0 = std::max(x0, state_.clipX0);
  x1 = std::min(x1, state_.clipX1);
  y0 = std::max(y0, state_.clipY0);
  y1 = std::min(y1, state_.clipY1);
  // When nothing is visible, the default target goes back and *block is not touched; both callers
  // pass an empty vector and test for that.
  if (x0 >= x1 || y0 >= y1) return target;
  // The target carries both the whole drawn rectangle and the window of pixels to produce, so the
  // resampler can place that window within the stretched image.
  target.originX = r.origin.x;
  target.originY = r.origin.y;
  target.drawWidth = r.size.width;
  target.drawHeight = r.size.height;
  target.firstX = x0;
  target.firstY = y0;
  target.columns = x1 - x0;
  target.rows = y1 - y0;
  *block = CGImageResampler::resample(image, target);
  return target;
}

void CGContext::drawImage(CGRect rect, const CGImage& image) {
  std::vector<std::uint8_t> block;
  const CGImageResampler::Target target = imageTarget(rect, image, &block);
  // The block only holds pixels inside the clip rectangle, so the loop below needs no inClip test.
  if (block.empty()) return;
  const std::size_t x0 = target.firstX, y0 = target.firstY;

  for (std::size_t y = 0; y < target.rows; ++y) {
    const std::uint8_t* src = block.data() + y * target.columns * 4;
    std::uint8_t* dst = pixels_.data() + ((y0 + y) * width_ + x0) * 4;
    for (std::size_t x = 0; x < target.columns; ++x, src += 4, dst += 4) {
      // A mask clip scales all four premultiplied components by its coverage, then blends in the
      // current mode.
      if (state_.clipMask) {
        // A path clip lets the picture through in part at its edges.
        const auto through = static_cast<float>(clipCoverage(x0 + x, y0 + y));
        const float source[4] = {src[0] / 255.0f * through, src[1] / 255.0f * through,
                                 src[2] / 255.0f * through, src[3] / 255.0f * through};
        blendPixel(dst, source);
      } else if (state_.blendMode == kCGBlendModeNormal) {
        const unsigned sa = src[3];
        // When the source is opaque, or the destination is fully transparent (all zero when
        // premultiplied), source-over equals the source itself.
        if (sa == 255 || dst[3] == 0) {
          std::copy(src, src + 4, dst);
        } else {
          for (int c = 0; c < 4; ++c) {
            // Integer source-over, where + 127 rounds the division to nearest; for example dst 200
            // under alpha 128 gives (25400 + 127) / 255 = 100.
            dst[c] = static_cast<std::uint8_t>(src[c] + (dst[c] * (255 - sa) + 127) / 255);
          }
        }
        if (opaque_) dst[3] = 255;
      } else {
        const float source[4] = {src[0] / 255.0f, src[1] / 255.0f, src[2] / 255.0f,
                                 src[3] / 255.0f};
        blendPixel(dst, source);
      }
    }
  }
}

CGImageRef CGContext::createImage(std::string origin) const {
  // The origin string is moved into the image; the context keeps drawing into its own pixels_
  // afterwards.
  return CGImage::create(width_, height_, pixels_, opaque_, std::move(origin));
}

// ---------------------------------------------------------------------------------------------
// Paths

namespace {

// Samples per pixel side for the coverage of paths.
constexpr int kSamples = 4;

// Distance from p to the segment ab, and where p projects onto it (0 at a, 1 at b).
double segmentDistance(CGPoint p, CGPoint a, CGPoint b, double* t) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  *t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  const double c = std::clamp(*t, 0.0, 1.0);
  // For example a = (0, 0), b = (10, 0), p = (-3, 4): t = -0.3, clamped to 0, distance 5.
  return std::hypot(p.x - (a.x + c * dx), p.y - (a.y + c * dy));
}

}  // namespace

void CGContext::beginPath() { path_.clear(); }

void CGContext::moveToPoint(CGFloat x, CGFloat y) {
  // A subpath that holds only a move is dropped when another move follows, so chains of moves
  // leave no stray points.
  if (!path_.empty() && path_.back().points.size() == 1) path_.pop_back();
  path_.push_back(Subpath{{toDevice(x, y)}, false});
}

void CGContext::addLineToPoint(CGFloat x, CGFloat y) {
  // With no path, or after closePath, a line starts a new subpath at its point instead.
  if (path_.empty() || path_.back().closed) {
    moveToPoint(x, y);
    return;
  }
  path_.back().points.push_back(toDevice(x, y));
}

void CGContext::addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle,
                       bool clockwise) {
  // A negative or NaN radius, or non-finite angles, make the call do nothing.
  if (!(radius >= 0) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
  const double twoPi = 2 * std::numbers::pi;
  double sweep = endAngle - startAngle;
  // As the platform: a sweep that goes the wrong way wraps round; a full turn or more stays one.
  if (clockwise) {
    // For example clockwise with sweep π/2 becomes π/2 - 2π = -3π/2; a sweep of exactly 2π becomes
    // -2π, one full turn.
    if (sweep > 0) sweep = std::fmod(sweep, twoPi) - twoPi;
    sweep = std::max(sweep, -twoPi);
  } else {
    // For example counter-clockwise from 0 to -π/2 becomes 2π - π/2 = 3π/2.
    if (sweep < 0) sweep = twoPi + std::fmod(sweep, twoPi);
    sweep = std::min(sweep, twoPi);
  }
  const double pixelRadius = radius * scale_;
  const int steps =
      std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) * std::max(pixelRadius, 1.0) / 2)));
  for (int i = 0; i <= steps; ++i) {
    const double angle = startAngle + sweep * i / steps;
    const CGFloat px = x + radius * std::cos(angle), py = y + radius * std::sin(angle);
    // The first point starts a subpath only when none is open; otherwise it is joined to the open
    // one by a line.
    if (i == 0 && (path_.empty() || path_.back().closed)) {
      moveToPoint(px, py);
    } else {
      addLineToPoint(px, py);
    }
  }
}

void CGContext::closePath() {
  // The following addLineToPoint then starts a new subpath; on an empty path this does nothing.
  if (!path_.empty()) path_.back().closed = true;
}

void CGContext::paintPixel(std::size_t x, std::size_t y, const CGFloat colour[4], double coverage) {
  coverage *= clipCoverage(x, y);
  if (coverage <= 0) return;
  // Coverage is capped at 1 before it scales alpha.
  const auto alpha = static_cast<float>(colour[3] * std::min(coverage, 1.0));
  const float source[4] = {static_cast<float>(colour[0]) * alpha,
                           static_cast<float>(colour[1]) * alpha,
                           static_cast<float>(colour[2]) * alpha, alpha};
  blendPixel(pixels_.data() + (y * width_ + x) * 4, source);
}

void CGContext::fillPath() {
  coverPath([this](std::size_t x, std::size_t y, double coverage) {
    paintPixel(x, y, state_.fill, coverage);
  });
}

void CGContext::clip() {
  // Starts at zero everywhere, so pixels the path never reaches block all drawing.
  auto mask = std::make_shared<std::vector<float>>(width_ * height_, 0.0f);
  coverPath([&](std::size_t x, std::size_t y, double coverage) {
    (*mask)[y * width_ + x] = static_cast<float>(std::min(coverage, 1.0) * clipCoverage(x, y));
  });
  // The pointer is replaced rather than the vector edited, so saved states keep their own masks.
  state_.clipMask = std::move(mask);
}

void CGContext::clipToMask(CGRect rect, const CGImage& image) {
  // Everything outside rect, or outside the current clip, stays 0; an image with nothing visible
  // blocks all drawing.
  auto mask = std::make_shared<std::vector<float>>(width_ * height_, 0.0f);
  std::vector<std::uint8_t> block;
  const CGImageResampler::Target target = imageTarget(rect, image, &block);
  for (std::size_t y = 0; y < target.rows && !block.empty(); ++y) {
    for (std::size_t x = 0; x < target.columns; ++x) {
      const std::size_t px = target.firstX + x, py = target.firstY + y;
      const float alpha = block[(y * target.columns + x) * 4 + 3] / 255.0f;
      (*mask)[py * width_ + px] = alpha * static_cast<float>(clipCoverage(px, py));
    }
  }
  state_.clipMask = std::move(mask);
}

// Scans 4 sample rows per pixel row and sorts each row's edge crossings. Spans with non-zero
// winding between consecutive crossings are counted at 4 sample columns per pixel.
template <class Paint>
void CGContext::coverPath(Paint&& paint) {
  struct Edge {
    CGPoint a, b;
  };
  std::vector<Edge> edges;
  double minY = INFINITY, maxY = -INFINITY, minX = INFINITY, maxX = -INFINITY;
  for (const Subpath& subpath : path_) {
    const auto& p = subpath.points;
    for (std::size_t i = 0; i < p.size(); ++i) {
      // Filling closes every subpath.
      const CGPoint a = p[i], b = p[(i + 1) % p.size()];
      // Horizontal edges never cross a sample row, and the division at the x intercept needs a.y
      // != b.y.
      if (a.y != b.y) edges.push_back({a, b});
      minY = std::min(minY, a.y);
      maxY = std::max(maxY, a.y);
      minX = std::min(minX, a.x);
      maxX = std::max(maxX, a.x);
    }
  }
  // The path is emptied even when nothing gets painted.
  path_.clear();
  if (edges.empty()) return;
  std::size_t x0, x1, y0, y1;
  pixelRange(minX, maxX, width_, &x0, &x1);
  pixelRange(minY, maxY, height_, &y0, &y1);
  std::vector<double> coverage(x1 - x0);
  std::vector<std::pair<double, int>> crossings;
  for (std::size_t y = y0; y < y1; ++y) {
    std::fill(coverage.begin(), coverage.end(), 0.0);
    for (int sy = 0; sy < kSamples; ++sy) {
      const double sampleY = static_cast<double>(y) + (sy + 0.5) / kSamples;
      crossings.clear();
      for (const Edge& e : edges) {
        const bool down = e.a.y < e.b.y;
        const double top = down ? e.a.y : e.b.y, bottom = down ? e.b.y : e.a.y;
        // Top is inclusive and bottom exclusive, so a vertex shared by two edges is crossed once.
        if (sampleY < top || sampleY >= bottom) continue;
        const double x = e.a.x + (sampleY - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
        crossings.emplace_back(x, down ? 1 : -1);
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      // Winding after crossing i decides whether the span up to crossing i + 1 is inside;
      // overlapping shapes turning the same way reach winding 2 and are still covered once.
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].second;
        if (winding == 0) continue;
        const double from = crossings[i].first, to = crossings[i + 1].first;
        for (std::size_t x = x0; x < x1; ++x) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const double sampleX = static_cast<double>(x) + (sx + 0.5) / kSamples;
            if (sampleX >= from && sampleX < to) coverage[x - x0] += 1.0 / (kSamples * kSamples);
          }
        }
      }
    }
    // Every pixel in the bounds is reported, even at zero coverage: paintPixel skips those, while
    // clip writes the zeros.
    for (std::size_t x = x0; x < x1; ++x) paint(x, y, coverage[x - x0]);
  }
}

void CGContext::strokePath() {
  const double half = state_.lineWidth * scale_ / 2;
  // Moved out and then cleared, because a moved-from vector is left in an unspecified state.
  std::vector<Subpath> path = std::move(path_);
  path_.clear();
  if (!(half > 0)) return;
  double minY = INFINITY, maxY = -INFINITY, minX = INFINITY, maxX = -INFINITY;
  for (const Subpath& subpath : path) {
    for (const CGPoint& p : subpath.points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  // Only happens when no subpath has any points.
  if (minX > maxX) return;
  std::size_t x0, x1, y0, y1;
  // Padded by twice the half width, which is enough for a square cap's reach past an end (about
  // 1.41 half widths diagonally).
  pixelRange(minX - 2 * half, maxX + 2 * half, width_, &x0, &x1);
  pixelRange(minY - 2 * half, maxY + 2 * half, height_, &y0, &y1);
  const CGLineCap cap = state_.lineCap;

  // Whether a sample point lies under the line.
  auto covered = [&](CGPoint p) {
    for (const Subpath& subpath : path) {
      const auto& pts = subpath.points;
      // A closed subpath adds the segment back to its first point; a single open point has no
      // segments.
      const std::size_t segments = subpath.closed ? pts.size() : pts.size() - 1;
      for (std::size_t i = 0; i < segments; ++i) {
        const CGPoint a = pts[i], b = pts[(i + 1) % pts.size()];
        double t;
        const double d = segmentDistance(p, a, b, &t);
        if (d > half) continue;
        const bool openStart = !subpath.closed && i == 0 && t < 0;
        const bool openEnd = !subpath.closed && i + 1 == segments && t > 1;
        // Distance to the clamped segment makes the inside of the line plus round discs at every
        // joint, which gives round joins.
        if (!openStart && !openEnd) return true;
        // Beyond an open end the cap decides.
        if (cap == kCGLineCapRound) return true;
        if (cap == kCGLineCapSquare) {
          const double length = std::hypot(b.x - a.x, b.y - a.y);
          // How far past the end along the segment; for example half 1, length 10, t = -0.05 gives
          // 0.5, which is covered.
          const double beyond = (openStart ? -t : t - 1) * length;
          if (beyond <= half) return true;
        }
      }
    }
    return false;
  };
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const CGPoint sample = {static_cast<double>(x) + (sx + 0.5) / kSamples,
                                  static_cast<double>(y) + (sy + 0.5) / kSamples};
          if (covered(sample)) ++hits;
        }
      }
      // hits / 16 is the coverage; zero is skipped in paintPixel.
      paintPixel(x, y, state_.stroke, static_cast<double>(hits) / (kSamples * kSamples));
    }
  }
}

template <class Parameter>
void CGContext::paintGradient(const CGFloat* colours, const CGFloat* locations, std::size_t count,
                              unsigned options, Parameter&& parameter) {
  if (count == 0) return;
  // Covers the whole clip rectangle, clamped to the context; the parameter is taken at pixel
  // centres.
  const std::size_t x0 = std::min(state_.clipX0, width_), x1 = std::min(state_.clipX1, width_);
  const std::size_t y0 = std::min(state_.clipY0, height_), y1 = std::min(state_.clipY1, height_);
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      const double t = parameter(x + 0.5, y + 0.5);
      if (t < 0 && !(options & kCGGradientDrawsBeforeStartLocation)) continue;
      if (t > 1 && !(options & kCGGradientDrawsAfterEndLocation)) continue;
      const double at = std::clamp(t, 0.0, 1.0);
      std::size_t i = 0;
      while (i + 1 < count && locations[i + 1] < at) ++i;
      CGFloat colour[4];
      // Before the first stop or past the last, the nearest stop's colour is used unblended.
      if (i + 1 >= count || at <= locations[i]) {
        std::copy(colours + 4 * i, colours + 4 * i + 4, colour);
      } else {
        const double span = locations[i + 1] - locations[i];
        // Stops at the same location take the later colour.
        const double f = span > 0 ? (at - locations[i]) / span : 1;
        for (int k = 0; k < 4; ++k) {
          colour[k] = colours[4 * i + k] + f * (colours[4 * (i + 1) + k] - colours[4 * i + k]);
        }
      }
      // Full coverage; paintPixel still applies any mask clip.
      paintPixel(x, y, colour, 1);
    }
  }
}

void CGContext::drawRadialGradient(const CGFloat* colours, const CGFloat* locations,
                                   std::size_t count, CGPoint centre, CGFloat startRadius,
                                   CGFloat endRadius, unsigned options) {
  // Requires the end radius to be strictly larger; otherwise nothing is drawn.
  if (!(endRadius > startRadius)) return;
  const CGPoint c = toDevice(centre.x, centre.y);
  const double r0 = startRadius * scale_, r1 = endRadius * scale_;
  paintGradient(colours, locations, count, options, [&](double x, double y) {
    // For example r0 10, r1 30, distance 20 gives 0.5; points inside the start circle get t < 0.
    return (std::hypot(x - c.x, y - c.y) - r0) / (r1 - r0);
  });
}

void CGContext::drawLinearGradient(const CGFloat* colours, const CGFloat* locations,
                                   std::size_t count, CGPoint start, CGPoint end,
                                   unsigned options) {
  const CGPoint a = toDevice(start.x, start.y), b = toDevice(end.x, end.y);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // Coincident ends give no direction, so nothing is drawn.
  if (!(length2 > 0)) return;
  paintGradient(colours, locations, count, options,
                [&](double x, double y) { return ((x - a.x) * dx + (y - a.y) * dy) / length2; });
}

}  // namespace lumra
