#pragma once

#include "platform/UIKit/UIView.h"

namespace lumra {

enum UIProgressViewStyle {
  UIProgressViewStyleDefault = 0,
  UIProgressViewStyleBar = 1,
};

// A bar that shows how much of a task is done: 9 points high in the default style, 11 in the
// bar style. Progress is kept within 0 to 1.
class UIProgressView : public UIView {
 public:
  explicit UIProgressView(UIProgressViewStyle style = UIProgressViewStyleDefault);
  const char* className() const override { return "UIProgressView"; }

  UIProgressViewStyle progressViewStyle;

  float progress() const { return progress_; }
  // Values below 0 or above 1 (or not a number, as 0) are clamped.
  void setProgress(float progress);

  std::vector<std::string> dumpAttributes() const override;

 private:
  float progress_ = 0;
};

}  // namespace lumra
