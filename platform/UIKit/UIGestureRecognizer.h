#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class UIGestureRecognizer;
class UIView;

enum UIGestureRecognizerState {
  UIGestureRecognizerStatePossible = 0,
  UIGestureRecognizerStateBegan = 1,
  UIGestureRecognizerStateChanged = 2,
  UIGestureRecognizerStateEnded = 3,
  UIGestureRecognizerStateCancelled = 4,
  UIGestureRecognizerStateFailed = 5,
  UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  // Whether the recognizer may recognize now; unanswered means yes.
  virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer&) { return true; }
};

// Turns touches on its view into a gesture and then calls its actions (target/action pairs as
// functions). Headless, the driver recognizes a gesture directly with recognizeAt.
class UIGestureRecognizer {
 public:
  using Action = std::function<void(UIGestureRecognizer& recognizer)>;

  explicit UIGestureRecognizer(Action action = {});
  virtual ~UIGestureRecognizer() = default;
  virtual const char* className() const { return "UIGestureRecognizer"; }

  bool enabled = true;
  bool cancelsTouchesInView = true;
  UIGestureRecognizerDelegate* delegate = nullptr;

  void addTarget(Action action);
  UIGestureRecognizerState state() const { return state_; }
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  // Where the gesture happened, in `view`'s coordinates (the recognizer's view when null).
  CGPoint locationInView(const UIView* view) const;

  // Recognizes the gesture at `location` in the recognizer's view: when it is enabled, attached
  // and its delegate agrees, the actions run in order once for each state the gesture passes
  // (Recognized for a discrete gesture), and the state returns to Possible. Returns whether the
  // actions ran.
  bool recognizeAt(CGPoint location);

  // Used by UIView when it takes or drops the recognizer.
  void attachToView(std::weak_ptr<UIView> view) { view_ = std::move(view); }

 protected:
  // The states a recognized gesture reports its actions in, in order.
  virtual std::vector<UIGestureRecognizerState> recognizedStates() const {
    return {UIGestureRecognizerStateRecognized};
  }

 private:
  std::vector<Action> actions_;
  std::weak_ptr<UIView> view_;
  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  CGPoint location_;
};

// A tap of `numberOfTouchesRequired` fingers, `numberOfTapsRequired` times.
class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  const char* className() const override { return "UITapGestureRecognizer"; }

  unsigned numberOfTapsRequired = 1;
  unsigned numberOfTouchesRequired = 1;
};

// A press held for at least `minimumPressDuration` seconds: a continuous gesture whose actions
// hear Began when the press is recognized and Ended when the finger lifts.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  const char* className() const override { return "UILongPressGestureRecognizer"; }

  TimeInterval minimumPressDuration = 0.5;
  unsigned numberOfTouchesRequired = 1;

 protected:
  std::vector<UIGestureRecognizerState> recognizedStates() const override {
    return {UIGestureRecognizerStateBegan, UIGestureRecognizerStateEnded};
  }
};

}  // namespace lumra
