#pragma once

#include "platform/UIKit/UIControl.h"

namespace lumra {

// An on/off switch, 79 x 27 points whatever frame it is given.
class UISwitch : public UIControl {
 public:
  explicit UISwitch(CGRect frame = CGRectZero);
  const char* className() const override { return "UISwitch"; }

  bool on = false;
  void setOn(bool value, bool animated);
  // What a tap does: flips the switch and sends ValueChanged.
  void toggle();

  std::vector<std::string> dumpAttributes() const override;
};

}  // namespace lumra
