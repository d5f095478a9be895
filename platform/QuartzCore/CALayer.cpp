/*
 * Keeps the layer's explicit animations as records and reports them to their delegates through the
 * main run loop. Each added animation is wrapped in a shared Flight and kept in insertion order
 * under its key. When there is a delegate, add posts a start block and schedules a timer that
 * posts the stop. Removing or replacing an animation posts a stop(false). Destroying the layer
 * marks every flight as stopped, so blocks still queued do nothing. Pending blocks hold the Flight
 * itself, so it outlives both its record and the layer.
 */
#include "platform/QuartzCore/CALayer.h"

#include <algorithm>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"

namespace lumra {

struct CALayer::Flight {
  // Keeps the concrete kind, so animationForKey and transitionForKey can each return only their
  // own type.
  std::variant<CABasicAnimation, CATransition> animation;
  bool stopped = false;

  const CAAnimation& base() const {
    return std::visit([](const auto& a) -> const CAAnimation& { return a; }, animation);
  }
  // The delegate is held weakly, so this is null once it is gone, and then nothing is reported.
  std::shared_ptr<CAAnimationDelegate> delegate() const { return base().delegate.lock(); }

  // Reports the stop once; later reports are dropped.
  void stop(bool finished) {
    // Whichever queued stop runs first, the removal's false or the timer's true, is the one the
    // delegate hears.
    if (stopped) return;
    stopped = true;
    if (std::shared_ptr<CAAnimationDelegate> d = delegate()) d->animationDidStop(base(), finished);
  }
};

namespace {

// A stop reported on removal comes on the next turn, as the platform's does, never inside the
// call that removed the animation.
void StopLater(const std::shared_ptr<CALayer::Flight>& flight) {
  // stopped is set only when the posted block runs, not here.
  if (flight->stopped || !flight->delegate()) return;
  NSRunLoop::mainRunLoop()->performBlock([flight] { flight->stop(false); });
}

}  // namespace

CALayer::~CALayer() {
  // Gone with the layer: nothing more is reported.
  for (auto& entry : animations_) entry.second->stopped = true;
}

void CALayer::add(std::shared_ptr<Flight> flight, const std::string& key) {
  // Any old record under the key gets its stop(false) queued and is dropped, so each key holds at
  // most one record.
  removeAnimationForKey(key);
  animations_.emplace_back(key, flight);
  if (!flight->delegate()) return;
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  loop->performBlock([flight] {
    // A flight removed or destroyed before its first turn never reports a start.
    if (flight->stopped) return;
    if (std::shared_ptr<CAAnimationDelegate> d = flight->delegate())
      d->animationDidStart(flight->base());
  });
  // For example, duration 0.25, repeatCount 2 and autoreverses give 0.25 × 2 × 2 = 1.0 seconds.
  const TimeInterval active = flight->base().activeDuration();
  // The stop follows the start even for a zero-length animation.
  loop->addTimer(NSTimer::timerWithTimeInterval(std::max(active, 0.0), false,
                                                [flight](NSTimer&) {
                                                  NSRunLoop::mainRunLoop()->performBlock(
                                                      [flight] { flight->stop(true); });
                                                }),
                 NSRunLoopCommonModes);
}

void CALayer::addAnimation(CABasicAnimation animation, const std::string& key) {
  auto flight = std::make_shared<Flight>();
  flight->animation = std::move(animation);
  add(std::move(flight), key);
}

void CALayer::addAnimation(CATransition transition, const std::string& key) {
  auto flight = std::make_shared<Flight>();
  flight->animation = std::move(transition);
  add(std::move(flight), key);
}

std::optional<CABasicAnimation> CALayer::animationForKey(const std::string& key) const {
  for (const auto& [k, flight] : animations_) {
    if (k != key) continue;
    // A key holding a transition answers nullopt here, and transitionForKey does the reverse for a
    // property animation.
    if (const auto* basic = std::get_if<CABasicAnimation>(&flight->animation)) return *basic;
  }
  return std::nullopt;
}

std::optional<CATransition> CALayer::transitionForKey(const std::string& key) const {
  for (const auto& [k, flight] : animations_) {
    if (k != key) continue;
    if (const auto* transition = std::get_if<CATransition>(&flight->animation)) return *transition;
  }
  return std::nullopt;
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : animations_) keys.push_back(entry.first);
  return keys;
}

void CALayer::removeAnimationForKey(const std::string& key) {
  for (const auto& entry : animations_) {
    // The stop is queued before the erase so it still reaches a flight whose record is gone.
    if (entry.first == key) StopLater(entry.second);
  }
  std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void CALayer::removeAllAnimations() {
  for (const auto& entry : animations_) StopLater(entry.second);
  animations_.clear();
}

}  // namespace lumra
