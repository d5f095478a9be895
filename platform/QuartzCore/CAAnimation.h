#pragma once

#include <string>
#include <variant>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/QuartzCore/CATransform3D.h"

namespace lumra {

// The value an animation runs from or to: nothing, a number, a point or a layer transform.
using CAAnimationValue = std::variant<std::monostate, CGFloat, CGPoint, CATransform3D>;

// An explicit layer animation (CABasicAnimation). Headless, an animation is a record: the layer
// keeps it under its key for the test to read; nothing is interpolated.
struct CABasicAnimation {
  std::string keyPath;
  CAAnimationValue fromValue;
  CAAnimationValue toValue;
  TimeInterval duration = 0.25;
  float repeatCount = 0;
  bool autoreverses = false;

  static CABasicAnimation animationWithKeyPath(std::string keyPath) {
    CABasicAnimation animation;
    animation.keyPath = std::move(keyPath);
    return animation;
  }
};

}  // namespace lumra
