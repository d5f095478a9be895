#pragma once

#include "platform/UIKit/UISlider.h"

namespace lumra {

// The photo/video switch of the capture screen: a slider that rests at one of two ends, off
// (photo) at 0.08 and on (video) at 0.93. A tap flips it, a drag ends at the nearer end, and
// every change made by a touch is followed by value-changed.
class CameraSwitch : public UISlider {
 public:
  static constexpr float kOffValue = 0.08f;
  static constexpr float kOnValue = 0.93f;

  explicit CameraSwitch(CGRect frame);
  const char* className() const override { return "CameraSwitch"; }

  bool isOn() const { return on_; }
  void setOn(bool on) { setOnAnimated(on, false); }
  // Animated inside the view animation "UICustomSwitch" of 0.2 s.
  void setOnAnimated(bool on, bool animated);
  // The switch's own answer to value-changed: the nearer end wins.
  void valueChanged();
  void scaleSwitch(CGFloat x, CGFloat y);

  void touchesBegan(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void endTrackingWithTouch(UITouch* touch) override;

 private:
  void awakeFromNib();
  void snap() { setValue(on_ ? kOnValue : kOffValue); }

  bool on_ = false;
  bool _touchedSelf = false;
};

}  // namespace lumra
