#pragma once

#include <map>
#include <memory>

#include "platform/UIKit/UIControl.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

class UITouch;

// A horizontal slider: a value between a minimum and a maximum, shown as a thumb on a track.
// Touches that begin on the thumb track it: moving drags the value (sending value-changed at once
// when continuous), and lifting ends the tracking. Whatever a touch did, when it ends with a value
// other than the one it began with, value-changed is sent (a non-continuous slider sends only
// then). Main thread only.
class UISlider : public UIControl {
 public:
  explicit UISlider(CGRect frame = CGRectZero) : UIControl(frame) {}
  const char* className() const override { return "UISlider"; }

  float minimumValue = 0;
  float maximumValue = 1;
  bool continuous = true;

  float value() const { return value_; }
  // Clamped to the range; sends nothing.
  void setValue(float value, bool animated = false);

  void setThumbImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> thumbImageForState(UIControlState state) const;
  std::shared_ptr<UIImage> currentThumbImage() const { return thumbImageForState(state()); }
  void setMinimumTrackImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> minimumTrackImageForState(UIControlState state) const;
  void setMaximumTrackImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> maximumTrackImageForState(UIControlState state) const;

  // Where the thumb is, in the slider's own coordinates.
  CGRect thumbRect() const;
  bool isTracking() const { return tracking_; }

  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  // The end of a touch that began on the thumb.
  virtual void endTrackingWithTouch(UITouch* touch) { tracking_ = false; }

  std::vector<std::string> dumpAttributes() const override;

 private:
  float valueAt(CGFloat x) const;

  float value_ = 0;
  // The value the last value-changed event (or the touch's start) left.
  float valueAtTouchStart_ = 0;
  bool tracking_ = false;
  std::map<unsigned, std::shared_ptr<UIImage>> thumbImages_;
  std::map<unsigned, std::shared_ptr<UIImage>> minimumTrackImages_;
  std::map<unsigned, std::shared_ptr<UIImage>> maximumTrackImages_;
};

}  // namespace lumra
