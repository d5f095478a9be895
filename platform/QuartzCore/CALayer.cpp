#include "platform/QuartzCore/CALayer.h"

#include <algorithm>

namespace lumra {

void CALayer::addAnimation(CABasicAnimation animation, const std::string& key) {
  removeAnimationForKey(key);
  animations_.emplace_back(key, std::move(animation));
}

std::optional<CABasicAnimation> CALayer::animationForKey(const std::string& key) const {
  for (const auto& [k, animation] : animations_) {
    if (k == key) return animation;
  }
  return std::nullopt;
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : animations_) keys.push_back(entry.first);
  return keys;
}

void CALayer::removeAnimationForKey(const std::string& key) {
  std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void CALayer::removeAllAnimations() { animations_.clear(); }

}  // namespace lumra
