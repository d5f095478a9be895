/*
 * A switch whose setOn changes the state silently, while toggle, the tap path, flips it and sends
 * ValueChanged; its dump adds "on" or "off".
 */
#include "platform/UIKit/UISwitch.h"

namespace lumra {

UISwitch::UISwitch(CGRect frame) : UIControl({frame.origin, {79, 27}}) {}

void UISwitch::setOn(bool value, bool) { on = value; }

void UISwitch::toggle() {
  on = !on;
  sendActionsForControlEvents(UIControlEventValueChanged);
}

std::vector<std::string> UISwitch::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  attributes.push_back(on ? "on" : "off");
  return attributes;
}

}  // namespace lumra
