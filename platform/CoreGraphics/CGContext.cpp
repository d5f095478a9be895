#include "platform/CoreGraphics/CGContext.h"

#include <algorithm>
#include <cmath>

#include "platform/CoreGraphics/CGImageResampler.h"

namespace lumra {
namespace {

// How much of the pixel span [p, p + 1) lies in [low, high).
double spanCoverage(double p, double low, double high) {
  return std::max(0.0, std::min(p + 1, high) - std::max(p, low));
}

// The pixel index range [first, end) of a device interval, clipped to [0, limit).
void pixelRange(double low, double high, std::size_t limit, std::size_t* first, std::size_t* end) {
  const double lo = std::clamp(std::floor(low), 0.0, static_cast<double>(limit));
  const double hi = std::clamp(std::ceil(high), 0.0, static_cast<double>(limit));
  *first = static_cast<std::size_t>(lo);
  *end = std::max(*first, static_cast<std::size_t>(hi));
}

float softLight(float backdrop, float source) {
  if (source <= 0.5f) return backdrop - (1 - 2 * source) * backdrop * (1 - backdrop);
  const float d =
      backdrop <= 0.25f ? ((16 * backdrop - 12) * backdrop + 4) * backdrop : std::sqrt(backdrop);
  return backdrop + (2 * source - 1) * (d - backdrop);
}

std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

CGRect deviceRect(CGRect rect, CGFloat scale) {
  rect = CGRectStandardize(rect);
  return CGRectMake(rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale,
                    rect.size.height * scale);
}

}  // namespace

std::unique_ptr<CGContext> CGContext::createBitmap(std::size_t width, std::size_t height,
                                                   CGFloat scale, bool opaque) {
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
  if (opaque_) {
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
  }
}

void CGContext::saveGState() { saved_.push_back(state_); }

void CGContext::restoreGState() {
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void CGContext::setRGBFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  const CGFloat colour[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) state_.fill[i] = std::clamp(colour[i], 0.0, 1.0);
}

void CGContext::setRGBStrokeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  const CGFloat colour[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) state_.stroke[i] = std::clamp(colour[i], 0.0, 1.0);
}

void CGContext::setLineWidth(CGFloat width) {
  if (width >= 0 && std::isfinite(width)) state_.lineWidth = width;
}

void CGContext::setBlendMode(CGBlendMode mode) { state_.blendMode = mode; }

void CGContext::fillRect(CGRect rect) {
  paintCoverage(deviceRect(rect, scale_), nullptr, state_.fill);
}

void CGContext::strokeRect(CGRect rect) {
  const CGRect r = deviceRect(rect, scale_);
  const CGFloat half = state_.lineWidth * scale_ / 2;
  if (!(half > 0)) return;
  const CGRect outer = CGRectMake(r.origin.x - half, r.origin.y - half, r.size.width + 2 * half,
                                  r.size.height + 2 * half);
  const CGRect inner = CGRectMake(r.origin.x + half, r.origin.y + half, r.size.width - 2 * half,
                                  r.size.height - 2 * half);
  const bool hollow = inner.size.width > 0 && inner.size.height > 0;
  paintCoverage(outer, hollow ? &inner : nullptr, state_.stroke);
}

void CGContext::paintCoverage(CGRect outer, const CGRect* inner, const CGFloat colour[4]) {
  const double minX = outer.origin.x, maxX = outer.origin.x + outer.size.width;
  const double minY = outer.origin.y, maxY = outer.origin.y + outer.size.height;
  std::size_t x0, x1, y0, y1;
  pixelRange(minX, maxX, width_, &x0, &x1);
  pixelRange(minY, maxY, height_, &y0, &y1);
  for (std::size_t y = y0; y < y1; ++y) {
    const double py = static_cast<double>(y);
    const double coverY = spanCoverage(py, minY, maxY);
    const double innerY =
        inner ? spanCoverage(py, inner->origin.y, inner->origin.y + inner->size.height) : 0;
    for (std::size_t x = x0; x < x1; ++x) {
      const double px = static_cast<double>(x);
      double coverage = spanCoverage(px, minX, maxX) * coverY;
      if (inner) {
        coverage -= spanCoverage(px, inner->origin.x, inner->origin.x + inner->size.width) * innerY;
      }
      if (coverage <= 0) continue;
      const auto alpha = static_cast<float>(colour[3] * coverage);
      const float source[4] = {static_cast<float>(colour[0]) * alpha,
                               static_cast<float>(colour[1]) * alpha,
                               static_cast<float>(colour[2]) * alpha, alpha};
      blendPixel(pixels_.data() + (y * width_ + x) * 4, source);
    }
  }
}

void CGContext::blendPixel(std::uint8_t* dst, const float source[4]) const {
  const float sa = source[3];
  const float d[4] = {dst[0] / 255.0f, dst[1] / 255.0f, dst[2] / 255.0f, dst[3] / 255.0f};
  const float da = d[3];
  float out[4];
  out[3] = sa + da - sa * da;
  for (int c = 0; c < 3; ++c) {
    if (state_.blendMode == kCGBlendModeSoftLight && sa > 0 && da > 0) {
      const float backdrop = std::min(d[c] / da, 1.0f);
      const float colour = std::min(source[c] / sa, 1.0f);
      out[c] = source[c] * (1 - da) + d[c] * (1 - sa) + sa * da * softLight(backdrop, colour);
    } else {
      out[c] = source[c] + d[c] * (1 - sa);
    }
    out[c] = std::min(out[c], out[3]);
  }
  for (int c = 0; c < 4; ++c) dst[c] = toByte(out[c]);
  if (opaque_) dst[3] = 255;
}

void CGContext::drawImage(CGRect rect, const CGImage& image) {
  const CGRect r = deviceRect(rect, scale_);
  if (!(r.size.width > 0 && r.size.height > 0)) return;
  // Whole pixels whose centres fall inside the rectangle.
  std::size_t x0, x1, y0, y1;
  pixelRange(r.origin.x - 0.5, r.origin.x + r.size.width - 0.5, width_, &x0, &x1);
  pixelRange(r.origin.y - 0.5, r.origin.y + r.size.height - 0.5, height_, &y0, &y1);
  if (x0 >= x1 || y0 >= y1) return;
  CGImageResampler::Target target;
  target.originX = r.origin.x;
  target.originY = r.origin.y;
  target.drawWidth = r.size.width;
  target.drawHeight = r.size.height;
  target.firstX = x0;
  target.firstY = y0;
  target.columns = x1 - x0;
  target.rows = y1 - y0;
  const std::vector<std::uint8_t> block = CGImageResampler::resample(image, target);

  for (std::size_t y = 0; y < target.rows; ++y) {
    const std::uint8_t* src = block.data() + y * target.columns * 4;
    std::uint8_t* dst = pixels_.data() + ((y0 + y) * width_ + x0) * 4;
    for (std::size_t x = 0; x < target.columns; ++x, src += 4, dst += 4) {
      if (state_.blendMode == kCGBlendModeNormal) {
        const unsigned sa = src[3];
        if (sa == 255 || dst[3] == 0) {
          std::copy(src, src + 4, dst);
        } else {
          for (int c = 0; c < 4; ++c) {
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

CGImageRef CGContext::createImage() const {
  return CGImage::create(width_, height_, pixels_, opaque_);
}

}  // namespace lumra
