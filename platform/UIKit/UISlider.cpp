/*
 * Implements the slider's value, its per-state images and its touch tracking. setValue always
 * clamps the value into the range. thumbRect maps a value to a thumb position and valueAt maps an
 * x back to a value; both use the width of the normal-state thumb image, or 23 points without one.
 * The touch handlers share tracking_ and valueAtTouchStart_.
 */
#include "platform/UIKit/UISlider.h"

#include <algorithm>
#include <cstdio>

#include "platform/UIKit/UITouch.h"

namespace lumra {

void UISlider::setValue(float value, bool) {
  // Using max(minimumValue, maximumValue) as the upper bound keeps the clamp's low bound at or
  // below its high bound. With min 5 and max 2, every value becomes 5.
  value_ = std::clamp(value, minimumValue, std::max(minimumValue, maximumValue));
}

void UISlider::setThumbImage(std::shared_ptr<UIImage> image, UIControlState state) {
  thumbImages_[state] = std::move(image);
}

std::shared_ptr<UIImage> UISlider::thumbImageForState(UIControlState state) const {
  return UIControlValueForState(thumbImages_, state);
}

void UISlider::setMinimumTrackImage(std::shared_ptr<UIImage> image, UIControlState state) {
  minimumTrackImages_[state] = std::move(image);
}

std::shared_ptr<UIImage> UISlider::minimumTrackImageForState(UIControlState state) const {
  return UIControlValueForState(minimumTrackImages_, state);
}

void UISlider::setMaximumTrackImage(std::shared_ptr<UIImage> image, UIControlState state) {
  maximumTrackImages_[state] = std::move(image);
}

std::shared_ptr<UIImage> UISlider::maximumTrackImageForState(UIControlState state) const {
  return UIControlValueForState(maximumTrackImages_, state);
}

CGRect UISlider::thumbRect() const {
  const CGRect b = bounds();
  std::shared_ptr<UIImage> thumb = thumbImageForState(UIControlStateNormal);
  const CGSize size = thumb ? thumb->size : CGSizeMake(23, 23);
  const float span = maximumValue - minimumValue;
  // When the range is empty or reversed the fraction is 0, which avoids a division by zero and
  // puts the thumb at the left edge.
  const CGFloat fraction = span > 0 ? (value_ - minimumValue) / span : 0;
  // The thumb's x runs from 0 to width minus thumb width: with bounds 200 wide, a 23-point thumb
  // and the value halfway, x = 0.5 * 177 = 88.5. The thumb is centred vertically.
  return CGRectMake(fraction * (b.size.width - size.width), (b.size.height - size.height) / 2,
                    size.width, size.height);
}

float UISlider::valueAt(CGFloat x) const {
  std::shared_ptr<UIImage> thumb = thumbImageForState(UIControlStateNormal);
  const CGFloat thumbWidth = thumb ? thumb->size.width : 23;
  const CGFloat track = bounds().size.width - thumbWidth;
  // x is measured from half a thumb in, so a touch at the thumb's centre gives back its value.
  // With width 200 and thumb 23, the track is 177 and x 100 gives (100 - 11.5) / 177 = 0.5,
  // clamped to 0 through 1.
  const CGFloat fraction = track > 0 ? std::clamp((x - thumbWidth / 2) / track, 0.0, 1.0) : 0;
  return minimumValue + static_cast<float>(fraction) * (maximumValue - minimumValue);
}

void UISlider::touchesBegan(const Touches& touches) {
  // The start value is recorded before the enabled check, so the end of a touch on a disabled
  // slider compares against the current value.
  valueAtTouchStart_ = value_;
  if (!enabled || touches.empty()) return;
  const CGPoint at = touches.front()->locationInView(this);
  const CGRect thumb = thumbRect();
  // Only x is checked, so a touch anywhere in the thumb's column starts tracking.
  tracking_ = at.x >= thumb.origin.x && at.x <= thumb.origin.x + thumb.size.width;
  highlighted = tracking_;
}

void UISlider::touchesMoved(const Touches& touches) {
  if (!tracking_ || touches.empty()) return;
  const float before = value_;
  setValue(valueAt(touches.front()->locationInView(this).x));
  // A non-continuous slider sends nothing while dragging and leaves the event to touchesEnded.
  if (continuous && value_ != before) {
    // Sent already: the end of the touch owes nothing for this change.
    valueAtTouchStart_ = value_;
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
}

void UISlider::touchesEnded(const Touches& touches) {
  if (tracking_) {
    // Passes the first touch, or null when the set is empty.
    endTrackingWithTouch(touches.empty() ? nullptr : touches.front().get());
    tracking_ = false;
    highlighted = false;
  }
  // This also catches value changes made by a non-continuous drag, or by setValue during the
  // touch.
  if (value_ != valueAtTouchStart_) {
    valueAtTouchStart_ = value_;
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
}

std::vector<std::string> UISlider::dumpAttributes() const {
  std::vector<std::string> attributes = UIControl::dumpAttributes();
  char text[32];
  std::snprintf(text, sizeof text, "value=%g", value_);
  attributes.push_back(text);
  return attributes;
}

}  // namespace lumra
