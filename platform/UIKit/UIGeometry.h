/*
 * Defines edge insets and the operation that shrinks a rectangle by them.
 */
#pragma once

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

// Insets of a rectangle's four edges, in points.
struct UIEdgeInsets {
  CGFloat top = 0;
  CGFloat left = 0;
  CGFloat bottom = 0;
  CGFloat right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

inline constexpr UIEdgeInsets UIEdgeInsetsZero{};

constexpr UIEdgeInsets UIEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
  return {top, left, bottom, right};
}

constexpr CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets insets) {
  // The origin moves by left and top, and the size loses both sides. {0,0,100,50} with insets top
  // 10, left 5, bottom 10, right 5 gives {5,10,90,30}. Insets larger than the size give a negative
  // extent.
  return {{r.origin.x + insets.left, r.origin.y + insets.top},
          {r.size.width - insets.left - insets.right, r.size.height - insets.top - insets.bottom}};
}

}  // namespace lumra
