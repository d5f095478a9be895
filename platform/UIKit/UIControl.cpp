/*
 * Keeps a control's target/action registrations as a list of event masks. addTarget appends;
 * removeTarget clears bits and drops the entries left empty. sendActionsForControlEvents runs the
 * actions whose mask meets the given events. The state bits and the dump attributes both come from
 * the enabled, selected and highlighted flags.
 */
#include "platform/UIKit/UIControl.h"

#include <algorithm>

namespace lumra {

UIControlState UIControl::state() const {
  // Normal is zero, so the flags only add bits: highlighted and disabled give 1 | 2 = 3.
  unsigned s = UIControlStateNormal;
  if (highlighted) s |= UIControlStateHighlighted;
  if (!enabled) s |= UIControlStateDisabled;
  if (selected) s |= UIControlStateSelected;
  return static_cast<UIControlState>(s);
}

void UIControl::addTarget(const void* target, Action action, unsigned events) {
  // A null action or an empty mask adds nothing, so every stored registration has at least one
  // event bit.
  if (!action || events == 0) return;
  registrations_.push_back({target, std::move(action), events});
}

void UIControl::removeTarget(const void* target, unsigned events) {
  for (auto& registration : registrations_) {
    if (!target || registration.target == target) registration.events &= ~events;
  }
  // Entries whose mask reached zero are erased, which keeps the rule that each stored registration
  // has an event.
  std::erase_if(registrations_, [](const auto& r) { return r.events == 0; });
}

unsigned UIControl::allControlEvents() const {
  unsigned events = 0;
  for (const auto& registration : registrations_) events |= registration.events;
  return events;
}

void UIControl::sendActionsForControlEvents(unsigned events) {
  // Holds the control alive while its actions run, so an action that drops the last other owner
  // does not destroy it mid-loop.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  // The actions are copied first, so an action may add or remove registrations without disturbing
  // the loop below.
  std::vector<Action> actions;
  for (const auto& registration : registrations_) {
    if (registration.events & events) actions.push_back(registration.action);
  }
  for (const Action& action : actions) action(*this);
}

std::vector<std::string> UIControl::dumpAttributes() const {
  std::vector<std::string> attributes;
  if (!enabled) attributes.push_back("disabled");
  if (selected) attributes.push_back("selected");
  if (highlighted) attributes.push_back("highlighted");
  return attributes;
}

}  // namespace lumra
