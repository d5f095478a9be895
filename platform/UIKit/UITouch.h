#pragma once

#include <cstdint>
#include <memory>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class UIView;

enum UITouchPhase {
  UITouchPhaseBegan = 0,
  UITouchPhaseMoved = 1,
  UITouchPhaseStationary = 2,
  UITouchPhaseEnded = 3,
  UITouchPhaseCancelled = 4,
};

// One finger on the screen, from touch-down to lift-off. The same object is handed to every
// phase of that finger, so its identity tells fingers apart. Times are the shared clock's uptime.
// The finger's place is kept in the coordinates of the root of its view's hierarchy (the
// window), so a view that moves under the finger reads where the finger is now.
class UITouch {
 public:
  // A finger touching `view` at `location` (in the view's coordinates) now.
  UITouch(std::shared_ptr<UIView> view, CGPoint location, unsigned tapCount = 1);

  // A number unique to this finger within the process.
  std::uint64_t identifier() const { return identifier_; }
  UITouchPhase phase() const { return phase_; }
  unsigned tapCount() const { return tapCount_; }
  TimeInterval timestamp() const { return timestamp_; }
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  // Where the finger is, and was before the last move, in `view`'s coordinates (the touch's own
  // view when null).
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;

  // Where the finger is in the root's coordinates.
  CGPoint locationInWindow() const { return location_; }

  // Moves the finger (phase Moved) or ends it, stamping the current time. `location` is in the
  // touch's view's coordinates.
  void moveTo(CGPoint location);
  void moveToWindowLocation(CGPoint location);
  void setPhase(UITouchPhase phase);

 private:
  CGPoint convert(CGPoint point, const UIView* view) const;

  std::uint64_t identifier_;
  std::weak_ptr<UIView> view_;
  CGPoint location_;
  CGPoint previousLocation_;
  UITouchPhase phase_ = UITouchPhaseBegan;
  unsigned tapCount_;
  TimeInterval timestamp_;
};

}  // namespace lumra
