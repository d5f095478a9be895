#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

// A notice that slides in over the status bar from its right edge: an icon and a short text on
// black. A window one level above the status bar, covering the status bar's frame.
class StatusBarOverlayWindow : public UIWindow {
 public:
  static constexpr CGFloat kStatusBarLevel = 1000;

  StatusBarOverlayWindow();
  const char* className() const override { return "StatusBarOverlayWindow"; }

  std::shared_ptr<UIView> noticeView;
  std::shared_ptr<UILabel> label;
  std::shared_ptr<UIImageView> imageView;

  // Moves the notice in so that `width` points of it show ("statusAppear", 0.95 s, when
  // animated).
  void show(CGFloat width, bool animated);
  // Moves the notice out beyond the right edge ("statusDisappear", 0.95 s, when animated).
  void hide(bool animated);
  void text(const std::string& text) { label->text = text; }
  void icon(const std::string& name) { imageView->image = UIImage::imageNamed(name); }

 private:
  void moveNotice(CGFloat x, const char* animation, bool animated);
};

}  // namespace lumra
