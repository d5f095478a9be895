/*
 * Tracks one finger's touch. Each touch takes an identifier from a process-wide counter, stores
 * its positions in root coordinates and converts them into a view's coordinates only when read.
 * Every move and phase change stamps the shared clock's uptime.
 */
#include "platform/UIKit/UITouch.h"

#include <atomic>

#include "platform/Foundation/Clock.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

namespace {
// Starts at 1 and is incremented atomically, so touches made on different threads still get
// distinct identifiers.
std::atomic<std::uint64_t> nextTouchIdentifier{1};
}  // namespace

// The location is converted to root coordinates once, at creation; without a view it is taken as
// already in root coordinates.
UITouch::UITouch(std::shared_ptr<UIView> view, CGPoint location, unsigned tapCount)
    : identifier_(nextTouchIdentifier++),
      view_(view),
      location_(view ? view->convertPointToView(location, nullptr) : location),
      previousLocation_(location_),
      tapCount_(tapCount),
      timestamp_(Clock::shared().uptime()) {}

CGPoint UITouch::convert(CGPoint point, const UIView* view) const {
  // Locking keeps the touch's view alive during the conversion; with no view passed and the
  // touch's view gone, the root point is returned unchanged.
  std::shared_ptr<UIView> own = view_.lock();
  const UIView* target = view ? view : own.get();
  return target ? target->convertPointFromView(point, nullptr) : point;
}

CGPoint UITouch::locationInView(const UIView* view) const { return convert(location_, view); }

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  return convert(previousLocation_, view);
}

void UITouch::moveTo(CGPoint location) {
  std::shared_ptr<UIView> own = view_.lock();
  // The conversion uses the view's position at the moment of the move.
  moveToWindowLocation(own ? own->convertPointToView(location, nullptr) : location);
}

void UITouch::moveToWindowLocation(CGPoint location) {
  // The old location becomes the previous one, so previousLocationInView reports where the finger
  // was before this move.
  previousLocation_ = location_;
  location_ = location;
  phase_ = UITouchPhaseMoved;
  timestamp_ = Clock::shared().uptime();
}

// The location is left untouched; only the phase and the time change.
void UITouch::setPhase(UITouchPhase phase) {
  phase_ = phase;
  timestamp_ = Clock::shared().uptime();
}

}  // namespace lumra
