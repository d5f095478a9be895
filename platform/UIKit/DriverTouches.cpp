// The driver's fingers, clock steps and device rotation.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// A second touch-down this soon and this near the last lift-off continues its tap count.
constexpr TimeInterval kMultiTapInterval = 0.35;
// With the interval above, a touch-down 0.2 s after a tap that lifted 6 points away counts one
// more than that tap; 12 points away, or 0.4 s later, it starts again at 1.
constexpr CGFloat kMultiTapDistance = 10;
// Bounds on the passes of one pump and the stops of one advance.
constexpr int kMaxPumpPasses = 10'000;
constexpr int kMaxAdvanceStops = 100'000;

// A finger that is down: its touch, the view hit at touch-down, which takes every later event of
// the finger wherever it moves, and where it landed in window coordinates.
struct ActiveFinger {
  std::shared_ptr<UITouch> touch;
  std::shared_ptr<UIView> target;
  CGPoint downPoint;
};

// The last lift-off for tap counting; valid is false after a cancel or after a lift more than
// kMultiTapDistance from the landing point.
struct LastTap {
  bool valid = false;
  TimeInterval time = 0;
  CGPoint point;
  unsigned count = 0;
};

struct TouchState {
  std::map<int, ActiveFinger> fingers;
  // Fingers an open popover took as a touch outside it: they move and lift without a word.
  std::set<int> takenByPopover;
  LastTap lastTap;
};

// Forgets the fingers of `ids` that a popover took; whether there was one.
bool ForgetTakenFingers(TouchState& state, const std::vector<int>& ids) {
  bool any = false;
  // The erase comes before || so that each id is erased; with any first, the short circuit would
  // skip the erase of later ids.
  for (int id : ids) any = state.takenByPopover.erase(id) > 0 || any;
  return any;
}

TouchState& DriverTouchState() {
  static TouchState state;
  return state;
}

CGFloat FingerDistance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

UIView* FingerRoot(UIView* view) {
  while (view->superview()) view = view->superview();
  return view;
}

// Runs what is ready on the main loop now (blocks, due timers, layout passes).
void PumpMainLoop() {
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  // Runs zero-timeout passes for as long as each one handles a source; the first idle pass, or the
  // kMaxPumpPasses-th, ends it.
  for (int i = 0; i < kMaxPumpPasses; ++i) {
    if (loop->runModeWithRealTimeout(NSDefaultRunLoopMode, 0) !=
        NSRunLoop::RunResult::kHandledSource) {
      break;
    }
  }
}

using Delivery = void (UIResponder::*)(const UIResponder::Touches&);

// Hands each view its touches in one event, in the order the views first appear.
void DeliverTouches(
    const std::vector<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UITouch>>>& all,
    Delivery phase) {
  std::vector<std::pair<std::shared_ptr<UIView>, UIResponder::Touches>> groups;
  // Groups by view in order of first appearance: finger 0 on A, 1 on B and 2 on A give A the
  // touches {0, 2}, then B {1}.
  for (const auto& entry : all) {
    const auto& [view, touch] = entry;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == entry.first; });
    if (it == groups.end()) {
      groups.push_back({view, {touch}});
    } else {
      it->second.push_back(touch);
    }
  }
  for (const auto& [view, touches] : groups) ((*view).*phase)(touches);
  // The pump lets work queued by the handlers, and layout, run before the driver call returns.
  PumpMainLoop();
}

}  // namespace

bool Driver::touchDown(const std::shared_ptr<UIView>& view, const std::vector<Finger>& fingers,
                       unsigned tapCount) {
  if (!view) return false;
  TouchState& state = DriverTouchState();
  UIView* root = FingerRoot(view.get());
  // The first finger landing outside an open popover is the popover's.
  if (state.fingers.empty() && !fingers.empty()) {
    CGPoint screen = view->convertPointToView(fingers.front().point, nullptr);
    screen.x += root->frame().origin.x;
    screen.y += root->frame().origin.y;
    if (popoverTakesTouchOutside(*view, screen)) {
      for (const Finger& finger : fingers) state.takenByPopover.insert(finger.id);
      return true;
    }
  }
  TimeInterval now = Clock::shared().uptime();
  std::vector<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UITouch>>> began;
  for (const Finger& finger : fingers) {
    if (state.fingers.count(finger.id)) continue;
    CGPoint point = view->convertPointToView(finger.point, nullptr);
    auto hit = root->hitTest(root->convertPointFromView(point, nullptr));
    if (!hit) continue;
    // A view already held by a finger, or hit earlier in this call, takes another finger only when
    // multipleTouchEnabled.
    bool busy =
        std::any_of(state.fingers.begin(), state.fingers.end(),
                    [&](const auto& f) { return f.second.target == hit; }) ||
        std::any_of(began.begin(), began.end(), [&](const auto& b) { return b.first == hit; });
    if (busy && !hit->multipleTouchEnabled) continue;
    unsigned count = tapCount;
    // A tapCount of 0 asks for the counted value; each finger of the call is judged against the
    // same last tap.
    if (count == 0) {
      const LastTap& last = state.lastTap;
      bool continues = last.valid && now - last.time <= kMultiTapInterval &&
                       FingerDistance(point, last.point) <= kMultiTapDistance;
      count = continues ? last.count + 1 : 1;
    }
    auto touch = std::make_shared<UITouch>(hit, hit->convertPointFromView(point, nullptr), count);
    state.fingers[finger.id] = {touch, hit, point};
    began.push_back({hit, touch});
  }
  if (began.empty()) return false;
  DeliverTouches(began, &UIResponder::touchesBegan);
  return true;
}

bool Driver::touchMove(const std::shared_ptr<UIView>& view, const std::vector<Finger>& fingers) {
  if (!view) return false;
  TouchState& state = DriverTouchState();
  std::vector<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UITouch>>> moved;
  bool taken = false;
  for (const Finger& finger : fingers) {
    // A popover-taken id counts even though it is not down, so moving only taken fingers still
    // returns true.
    taken = taken || state.takenByPopover.count(finger.id) > 0;
    auto it = state.fingers.find(finger.id);
    if (it == state.fingers.end()) continue;
    // The new point is read in `view`, which may not be the view first hit; the target stays the
    // one hit at touch-down.
    it->second.touch->moveToWindowLocation(view->convertPointToView(finger.point, nullptr));
    moved.push_back({it->second.target, it->second.touch});
  }
  if (moved.empty()) return taken;
  DeliverTouches(moved, &UIResponder::touchesMoved);
  return true;
}

bool Driver::touchUp(const std::vector<int>& fingers) {
  TouchState& state = DriverTouchState();
  const bool taken = ForgetTakenFingers(state, fingers);
  std::vector<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UITouch>>> ended;
  for (int id : fingers) {
    auto it = state.fingers.find(id);
    if (it == state.fingers.end()) continue;
    const ActiveFinger& finger = it->second;
    finger.touch->setPhase(UITouchPhaseEnded);
    CGPoint at = finger.touch->locationInWindow();
    // Only a finger lifted where it landed counts as a tap for the next one.
    state.lastTap = {FingerDistance(at, finger.downPoint) <= kMultiTapDistance,
                     Clock::shared().uptime(), at, finger.touch->tapCount()};
    ended.push_back({finger.target, finger.touch});
    state.fingers.erase(it);
  }
  if (ended.empty()) return taken;
  DeliverTouches(ended, &UIResponder::touchesEnded);
  return true;
}

bool Driver::touchCancel(const std::vector<int>& fingers) {
  TouchState& state = DriverTouchState();
  const bool taken = ForgetTakenFingers(state, fingers);
  std::vector<std::pair<std::shared_ptr<UIView>, std::shared_ptr<UITouch>>> cancelled;
  for (int id : fingers) {
    auto it = state.fingers.find(id);
    if (it == state.fingers.end()) continue;
    it->second.touch->setPhase(UITouchPhaseCancelled);
    cancelled.push_back({it->second.target, it->second.touch});
    state.fingers.erase(it);
  }
  if (cancelled.empty()) return taken;
  // The next touch-down after a cancel counts 1.
  state.lastTap.valid = false;
  DeliverTouches(cancelled, &UIResponder::touchesCancelled);
  return true;
}

void Driver::advance(TimeInterval seconds) {
  auto* clock = dynamic_cast<VirtualClock*>(&Clock::shared());
  if (!clock) {
    runUntil([] { return false; }, std::max(0.0, seconds));
    return;
  }
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  const TimeInterval end = clock->uptime() + std::max(0.0, seconds);
  PumpMainLoop();
  for (int i = 0; i < kMaxAdvanceStops; ++i) {
    std::optional<TimeInterval> next = loop->nextTimerUptime(NSDefaultRunLoopMode);
    TimeInterval now = clock->uptime();
    // From uptime 10 with `seconds` 1 and timers due at 10.3 and 12, it stops at 10.3, where the
    // pump fires the first, then at 11 and ends; the timer at 12 waits.
    TimeInterval stop = next && *next < end ? *next : end;
    if (stop > now) clock->advance(stop - now);
    PumpMainLoop();
    if (stop >= end) break;
  }
}

bool Driver::tapAt(const std::shared_ptr<UIView>& view, CGPoint point) {
  if (!touchDown(view, {{0, point}})) return false;
  advance(0.05);
  return touchUp({0});
}

bool Driver::doubleTap(const std::shared_ptr<UIView>& view, CGPoint point) {
  if (!tapAt(view, point)) return false;
  // 0.1 s after the first lift-off, within kMultiTapInterval, so at the same point the second
  // touch-down counts 2.
  advance(0.1);
  return tapAt(view, point);
}

bool Driver::swipe(const std::shared_ptr<UIView>& view, CGPoint from, CGPoint to,
                   TimeInterval duration, int steps) {
  steps = std::max(1, steps);
  if (!touchDown(view, {{0, from}})) return false;
  for (int i = 1; i <= steps; ++i) {
    // The duration splits into steps + 1 equal waits: 0.05 s and 3 steps wait 0.0125 s before the
    // moves at 1/3, 2/3 and all of the way, and before the lift.
    advance(duration / (steps + 1));
    CGFloat f = static_cast<CGFloat>(i) / steps;
    touchMove(view, {{0, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}}});
  }
  advance(duration / (steps + 1));
  return touchUp({0});
}

bool Driver::pinch(const std::shared_ptr<UIView>& view, CGPoint center, CGFloat fromDistance,
                   CGFloat toDistance, TimeInterval duration, int steps) {
  steps = std::max(1, steps);
  // Fingers 0 and 1 sit d/2 either side of center: center (100, 50) and d 40 put them at (80, 50)
  // and (120, 50).
  auto at = [&](CGFloat d) {
    return std::vector<Finger>{{0, {center.x - d / 2, center.y}},
                               {1, {center.x + d / 2, center.y}}};
  };
  if (!touchDown(view, at(fromDistance))) return false;
  for (int i = 1; i <= steps; ++i) {
    advance(duration / (steps + 1));
    // From 40 to 100 in 4 steps the fingers stand 55, 70, 85 and 100 apart.
    touchMove(view, at(fromDistance + (toDistance - fromDistance) * i / steps));
  }
  advance(duration / (steps + 1));
  return touchUp({0, 1});
}

void Driver::resetTouchesForTesting() { DriverTouchState() = TouchState{}; }

bool Driver::rotate(int orientation) {
  // The interface turns before the device reports its new orientation, as on the device.
  bool turned = orientation >= 1 && orientation <= 4 &&
                UIViewController::rotateInterfaceToOrientation(
                    static_cast<UIInterfaceOrientation>(orientation));
  UIDevice& device = UIDevice::currentDevice();
  device.setOrientation(static_cast<UIDeviceOrientation>(orientation));
  if (!device.isGeneratingDeviceOrientationNotifications()) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIDeviceOrientationDidChangeNotification, &device);
  }
  PumpMainLoop();
  // A panel anchored to a bar follows its bar to where the turn put it.
  if (turned) {
    // Windows are laid out before popovers reposition, so each panel reads its bar's place after
    // the turn.
    for (const auto& window : UIWindow::windows()) window->layoutIfNeeded();
    for (const auto& popover : UIPopoverController::visiblePopovers()) popover->reposition();
  }
  return turned;
}

}  // namespace lumra
