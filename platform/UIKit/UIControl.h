#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/UIKit/UIView.h"

namespace lumra {

enum UIControlEvents : unsigned {
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchDownRepeat = 1 << 1,
  UIControlEventTouchDragInside = 1 << 2,
  UIControlEventTouchDragOutside = 1 << 3,
  UIControlEventTouchDragEnter = 1 << 4,
  UIControlEventTouchDragExit = 1 << 5,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventTouchCancel = 1 << 8,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventEditingDidBegin = 1 << 16,
  UIControlEventEditingChanged = 1 << 17,
  UIControlEventEditingDidEnd = 1 << 18,
  UIControlEventEditingDidEndOnExit = 1 << 19,
  UIControlEventAllTouchEvents = 0x00000FFF,
  UIControlEventAllEditingEvents = 0x000F0000,
  UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlState : unsigned {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

// A control's value for a state: the one set for that state, else the normal state's, else none.
template <typename T>
T UIControlValueForState(const std::map<unsigned, T>& table, UIControlState state) {
  if (auto it = table.find(state); it != table.end()) return it->second;
  if (auto it = table.find(UIControlStateNormal); it != table.end()) return it->second;
  return T{};
}

enum UIControlContentVerticalAlignment {
  UIControlContentVerticalAlignmentCenter = 0,
  UIControlContentVerticalAlignmentTop = 1,
  UIControlContentVerticalAlignmentBottom = 2,
  UIControlContentVerticalAlignmentFill = 3,
};

enum UIControlContentHorizontalAlignment {
  UIControlContentHorizontalAlignmentCenter = 0,
  UIControlContentHorizontalAlignmentLeft = 1,
  UIControlContentHorizontalAlignmentRight = 2,
  UIControlContentHorizontalAlignmentFill = 3,
};

// A view that sends actions for control events. A target/action pair is a function given the
// control, registered for a mask of events; `target` only identifies the registration for
// removeTarget and may be null.
class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;

  explicit UIControl(CGRect frame = CGRectZero) : UIView(frame) {}
  const char* className() const override { return "UIControl"; }

  bool enabled = true;
  bool selected = false;
  bool highlighted = false;
  UIControlContentVerticalAlignment contentVerticalAlignment =
      UIControlContentVerticalAlignmentCenter;
  UIControlContentHorizontalAlignment contentHorizontalAlignment =
      UIControlContentHorizontalAlignmentCenter;

  UIControlState state() const;

  void addTarget(const void* target, Action action, unsigned events);
  // Drops the registrations of `target` (every target when null) for the events in `events`.
  void removeTarget(const void* target, unsigned events);
  // The events that have at least one action.
  unsigned allControlEvents() const;
  // Runs, in registration order, every action registered for any event in `events`.
  void sendActionsForControlEvents(unsigned events);

  std::vector<std::string> dumpAttributes() const override;

 private:
  struct Registration {
    const void* target;
    Action action;
    unsigned events;
  };
  std::vector<Registration> registrations_;
};

}  // namespace lumra
