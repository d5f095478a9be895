#pragma once

#include <cmath>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

// A 4x4 layer transform in the platform's row-vector form. Views here only rotate layers about
// the z axis, but the arithmetic is the general one.
struct CATransform3D {
  CGFloat m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  CGFloat m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  CGFloat m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  CGFloat m41 = 0, m42 = 0, m43 = 0, m44 = 1;
  bool operator==(const CATransform3D&) const = default;
};

inline constexpr CATransform3D CATransform3DIdentity{};

inline bool CATransform3DIsIdentity(const CATransform3D& t) { return t == CATransform3DIdentity; }

// A rotation by `angle` radians about the axis (x, y, z); a zero axis gives the identity.
inline CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
  CGFloat length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) return CATransform3DIdentity;
  x /= length;
  y /= length;
  z /= length;
  CGFloat s = std::sin(angle), c = std::cos(angle), k = 1 - c;
  CATransform3D t;
  t.m11 = c + x * x * k;
  t.m12 = x * y * k + z * s;
  t.m13 = x * z * k - y * s;
  t.m21 = x * y * k - z * s;
  t.m22 = c + y * y * k;
  t.m23 = y * z * k + x * s;
  t.m31 = x * z * k + y * s;
  t.m32 = y * z * k - x * s;
  t.m33 = c + z * z * k;
  return t;
}

// The angle of a rotation about z, in (-pi, pi].
inline CGFloat CATransform3DRotationAngleAboutZ(const CATransform3D& t) {
  return std::atan2(t.m12, t.m11);
}

}  // namespace lumra
