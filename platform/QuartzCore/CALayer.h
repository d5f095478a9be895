#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/QuartzCore/CAAnimation.h"
#include "platform/QuartzCore/CATransform3D.h"

namespace lumra {

// The layer behind a view. Headless it holds the values screens set on it and records the
// explicit animations added to it; its view keeps `position` equal to the view's centre.
//
// An animation with a delegate reports to it on the main run loop: animationDidStart on the next
// turn, animationDidStop(finished) once its active time has passed on the shared clock. Replacing
// or removing it before then stops it at once with finished false; a layer that goes away stops
// its animations silently. The records stay under their keys until removed.
class CALayer {
 public:
  CALayer() = default;
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;
  virtual ~CALayer();

  CGPoint position;
  CATransform3D transform = CATransform3DIdentity;
  CGFloat cornerRadius = 0;
  CGFloat borderWidth = 0;
  bool masksToBounds = false;
  // Red, green, blue, alpha from 0 to 1.
  std::array<CGFloat, 4> borderColor{0, 0, 0, 1};
  // The picture the layer shows.
  CGImageRef contents;

  // Fills contents; a plain layer has nothing of its own to draw.
  virtual void display() {}
  // Marks the layer; displayIfNeeded then calls display once.
  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }
  void displayIfNeeded() {
    if (!needsDisplay_) return;
    needsDisplay_ = false;
    display();
  }

  // Keeps `animation` under `key`, replacing one already there.
  void addAnimation(CABasicAnimation animation, const std::string& key);
  void addAnimation(CATransition transition, const std::string& key);
  // The property animation kept under `key`.
  std::optional<CABasicAnimation> animationForKey(const std::string& key) const;
  // The transition kept under `key`.
  std::optional<CATransition> transitionForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();

  // One animation in flight, shared with the run loop's callbacks.
  struct Flight;

 private:
  void add(std::shared_ptr<Flight> flight, const std::string& key);

  std::vector<std::pair<std::string, std::shared_ptr<Flight>>> animations_;
  bool needsDisplay_ = false;
};

}  // namespace lumra
