/*
 * Implements the two-end photo/video slider. Construction picks tablet or phone images and routes
 * value-changed to valueChanged. A touch flips on_ when it begins; if slider tracking ends,
 * endTrackingWithTouch snaps and marks it, otherwise touchesEnded snaps and sends value-changed
 * itself.
 */
#include "upload/CameraSwitch.h"

#include "platform/CoreGraphics/CGAffineTransform.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

CameraSwitch::CameraSwitch(CGRect frame) : UISlider(frame) {
  clipsToBounds = true;
  awakeFromNib();
}

void CameraSwitch::awakeFromNib() {
  setBackgroundColor(UIColor::clearColor());
  const bool tablet = UIDeviceIsPad();
  setThumbImage(UIImage::imageNamed(tablet ? "slideThumb.png" : "slideThumbPhone.png"),
                UIControlStateNormal);
  setThumbImage(
      UIImage::imageNamed(tablet ? "slideThumbPressed.png" : "slideThumbPhonePressed.png"),
      UIControlStateHighlighted);
  std::shared_ptr<UIImage> track =
      UIImage::imageNamed(tablet ? "imageVideoChange.png" : "imageVideoChangePhone.png");
  // The 7-point left cap keeps the track's end intact while the middle stretches; a missing image
  // stays null.
  if (track) track = track->stretchableImageWithLeftCapWidth(7, 0);
  setMinimumTrackImage(track, UIControlStateNormal);
  setMaximumTrackImage(track, UIControlStateNormal);
  minimumValue = 0;
  maximumValue = 1;
  continuous = false;
  on_ = true;
  setValue(kOffValue);
  addTarget(
      this, [this](UIControl&) { valueChanged(); }, UIControlEventValueChanged);
}

void CameraSwitch::setOnAnimated(bool on, bool animated) {
  on_ = on;
  if (!animated) {
    snap();
    return;
  }
  UIView::beginAnimations("UICustomSwitch");
  UIView::setAnimationDuration(0.2);
  snap();
  noteAnimatableChange("value");
  UIView::commitAnimations();
}

void CameraSwitch::valueChanged() {
  // The halfway point decides: a drag released at 0.6 snaps to 0.93 (on), one at 0.3 to 0.08
  // (off).
  on_ = value() >= 0.5f;
  snap();
}

void CameraSwitch::scaleSwitch(CGFloat x, CGFloat y) {
  setTransform(CGAffineTransformMakeScale(x, y));
}

void CameraSwitch::touchesBegan(const Touches& touches) {
  UISlider::touchesBegan(touches);
  _touchedSelf = false;
  // Flipped before knowing whether this is a tap or a drag; a drag's valueChanged overrides it
  // from the released position.
  on_ = !on_;
}

void CameraSwitch::endTrackingWithTouch(UITouch* touch) {
  UISlider::endTrackingWithTouch(touch);
  _touchedSelf = true;
  snap();
}

void CameraSwitch::touchesEnded(const Touches& touches) {
  UISlider::touchesEnded(touches);
  // A touch that ended tracking was already snapped there; only a plain tap snaps and reports
  // here.
  if (_touchedSelf) return;
  snap();
  sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace lumra
