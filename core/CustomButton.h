#pragma once

#include "platform/UIKit/UIButton.h"

namespace lumra {

// A button that reads as an underlined link: it draws a one-point line along the bottom of its
// bounds in the link colour, under whatever the button draws.
class CustomButton : public UIButton {
 public:
  explicit CustomButton(CGRect frame = CGRectZero) : UIButton(frame) {}
  const char* className() const override { return "CustomButton"; }

  // Strokes the underline into the current graphics context (nothing without one), then draws
  // as a button.
  void drawRect(CGRect rect) override;
};

}  // namespace lumra
