#pragma once

#include <array>
#include <memory>

#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// A small four-frame animation shown while a document loads: every 0.3 s the next of
// "crisp1.png" to "crisp4.png" shows alone. Stopping hides every frame; starting again goes on
// from the frame after the last one shown.
class LoadingDocView : public UIView {
 public:
  explicit LoadingDocView(CGRect frame);
  ~LoadingDocView() override;
  const char* className() const override { return "LoadingDocView"; }

  void startAnimation();
  void stopAnimation();
  // One step: shows the frame of the counter, then advances it (after 4 comes 1).
  void updateImg();

  // The frame number shown next (1 to 4).
  int counter() const { return counter_; }
  const std::array<std::shared_ptr<UIImageView>, 4>& frames() const { return frames_; }

 private:
  std::array<std::shared_ptr<UIImageView>, 4> frames_;
  std::shared_ptr<NSTimer> timer_;
  int counter_ = 1;
};

}  // namespace lumra
