/*
 * Stores actions and a weak link to the recognizer's view. recognizeAt checks enabled, attachment
 * and the delegate, records the location, then calls every action once per state the subclass
 * reports, and finally goes back to Possible.
 */
#include "platform/UIKit/UIGestureRecognizer.h"

#include <utility>

#include "platform/UIKit/UIView.h"

namespace lumra {

UIGestureRecognizer::UIGestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void UIGestureRecognizer::addTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

CGPoint UIGestureRecognizer::locationInView(const UIView* other) const {
  std::shared_ptr<UIView> own = view_.lock();
  // Without a live view, without a target view, or when the target is its own view, the stored
  // location is returned unconverted.
  if (!own || !other || other == own.get()) return location_;
  return own->convertPointToView(location_, other);
}

bool UIGestureRecognizer::recognizeAt(CGPoint location) {
  std::shared_ptr<UIView> own = view_.lock();
  if (!enabled || !own) return false;
  if (delegate && !delegate->gestureRecognizerShouldBegin(*this)) {
    state_ = UIGestureRecognizerStatePossible;
    return false;
  }
  location_ = location;
  // A copy, so actions added during recognition do not run this time.
  std::vector<Action> actions = actions_;
  for (UIGestureRecognizerState state : recognizedStates()) {
    state_ = state;
    for (const Action& action : actions) action(*this);
  }
  // Reset after the actions, so state() reads Possible between gestures.
  state_ = UIGestureRecognizerStatePossible;
  return true;
}

}  // namespace lumra
