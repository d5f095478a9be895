/*
 * Builds, combines and applies 2-D affine transforms held as six coefficients. Rotate, scale and
 * translate build a simple transform and pass it to CGAffineTransformConcat as the first step, so
 * the new step acts on points before t does.
 */
#pragma once

#include <cmath>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

// A 2-D affine transform in the platform's row-vector form: a point (x, y) maps to
// (a*x + c*y + tx, b*x + d*y + ty).
struct CGAffineTransform {
  // These defaults are the identity, which CGAffineTransformIdentity relies on.
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

constexpr CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d,
                                                  CGFloat tx, CGFloat ty) {
  return {a, b, c, d, tx, ty};
}
inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  CGFloat s = std::sin(angle), co = std::cos(angle);
  // An angle of pi/2 gives cos of about 0 and sin 1, so (1, 0) maps to about (0, 1).
  return {co, s, -s, co, 0, 0};
}
constexpr CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
  return {sx, 0, 0, sy, 0, 0};
}
constexpr CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
  return {1, 0, 0, 1, tx, ty};
}

// t1 followed by t2.
constexpr CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
  // The matrix product with t1 on the left. For example, translating by (10, 0) and then scaling
  // by 2 gives tx = 10*2 = 20.
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
// The rotation, scale or translation applied first, then t.
inline CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
constexpr CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
constexpr CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx,
                                                       CGFloat ty) {
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
constexpr bool CGAffineTransformIsIdentity(CGAffineTransform t) {
  return t == CGAffineTransformIdentity;
}
// The inverse, or t itself when it cannot be inverted.
inline CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
  CGFloat det = t.a * t.d - t.b * t.c;
  // A zero determinant, as from a scale by 0, has no inverse.
  if (det == 0) return t;
  // For example, a = 2, d = 4 and tx = 6 give det 8 and tx' = (0 - 24) / 8 = -3, which maps 6 back
  // to 0.
  return {t.d / det,
          -t.b / det,
          -t.c / det,
          t.a / det,
          (t.c * t.ty - t.d * t.tx) / det,
          (t.b * t.tx - t.a * t.ty) / det};
}

constexpr CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
constexpr CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
  // A size is a vector, so tx and ty do not move it.
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}
// The smallest rectangle holding the four transformed corners.
inline CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
  r = CGRectStandardize(r);
  CGPoint corners[4] = {
      CGPointApplyAffineTransform(r.origin, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y}, t),
      CGPointApplyAffineTransform({r.origin.x, r.origin.y + r.size.height}, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y + r.size.height}, t)};
  // For example, a pi/2 rotation of (0, 0, 2, 1) gives corners near (0, 0), (0, 2), (-1, 0) and
  // (-1, 2), and so origin (-1, 0) and size (1, 2).
  CGFloat minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
  for (const CGPoint& p : corners) {
    minX = std::fmin(minX, p.x);
    maxX = std::fmax(maxX, p.x);
    minY = std::fmin(minY, p.y);
    maxY = std::fmax(maxY, p.y);
  }
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace lumra
