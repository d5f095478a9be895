#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/QuartzCore/CATransform3D.h"

namespace lumra {

// The value an animation runs from or to: nothing, a number, a point or a layer transform.
using CAAnimationValue = std::variant<std::monostate, CGFloat, CGPoint, CATransform3D>;

// Pacing names of CAMediaTimingFunction; headless they are only recorded.
inline constexpr const char* kCAMediaTimingFunctionLinear = "linear";
inline constexpr const char* kCAMediaTimingFunctionEaseIn = "easeIn";
inline constexpr const char* kCAMediaTimingFunctionEaseOut = "easeOut";
inline constexpr const char* kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";

struct CAAnimation;

// Told when an animation added to a layer starts (on the run loop's next turn) and stops (after
// its active time on the shared clock, or at once with finished false when it is removed first).
class CAAnimationDelegate {
 public:
  virtual ~CAAnimationDelegate() = default;
  virtual void animationDidStart(const CAAnimation&) {}
  virtual void animationDidStop(const CAAnimation&, bool finished) {}
};

// What every layer animation has. Headless, an animation is a record: the layer keeps it under
// its key for the test to read; nothing is interpolated.
struct CAAnimation {
  TimeInterval duration = 0.25;
  float repeatCount = 0;
  bool autoreverses = false;
  std::string timingFunction;
  // Not owned: a delegate that is gone hears nothing.
  std::weak_ptr<CAAnimationDelegate> delegate;

  // The time from start to stop: every repetition (at least one), each run twice when it
  // autoreverses.
  TimeInterval activeDuration() const {
    const double runs = repeatCount > 0 ? repeatCount : 1;
    return duration * runs * (autoreverses ? 2 : 1);
  }
};

// An explicit animation of one layer property (CABasicAnimation).
struct CABasicAnimation : CAAnimation {
  std::string keyPath;
  CAAnimationValue fromValue;
  CAAnimationValue toValue;

  static CABasicAnimation animationWithKeyPath(std::string keyPath) {
    CABasicAnimation animation;
    animation.keyPath = std::move(keyPath);
    return animation;
  }
};

// Transition types and directions of CATransition.
inline constexpr const char* kCATransitionFade = "fade";
inline constexpr const char* kCATransitionMoveIn = "moveIn";
inline constexpr const char* kCATransitionPush = "push";
inline constexpr const char* kCATransitionReveal = "reveal";
inline constexpr const char* kCATransitionFromRight = "fromRight";
inline constexpr const char* kCATransitionFromLeft = "fromLeft";
inline constexpr const char* kCATransitionFromTop = "fromTop";
inline constexpr const char* kCATransitionFromBottom = "fromBottom";

// A transition of the whole layer's contents (CATransition).
struct CATransition : CAAnimation {
  std::string type = kCATransitionFade;
  std::string subtype;

  static CATransition animation() { return CATransition(); }
};

}  // namespace lumra
