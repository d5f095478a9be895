#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/QuartzCore/CAAnimation.h"
#include "platform/QuartzCore/CATransform3D.h"

namespace lumra {

// The layer behind a view. Headless it holds the values screens set on it and records the
// explicit animations added to it; its view keeps `position` equal to the view's centre.
class CALayer {
 public:
  CGPoint position;
  CATransform3D transform = CATransform3DIdentity;
  CGFloat cornerRadius = 0;
  CGFloat borderWidth = 0;
  bool masksToBounds = false;

  // Keeps `animation` under `key`, replacing one already there.
  void addAnimation(CABasicAnimation animation, const std::string& key);
  // The animation kept under `key`.
  std::optional<CABasicAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();

 private:
  std::vector<std::pair<std::string, CABasicAnimation>> animations_;
};

}  // namespace lumra
