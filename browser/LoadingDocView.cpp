/*
 * Stacks four image views, one per frame, all hidden at first. A repeating NSTimer calls
 * updateImg, which unhides only the view matching counter_ and then advances it. counter_ is kept
 * across stopAnimation, so a restart carries the cycle on from where it stopped.
 */
#include "browser/LoadingDocView.h"

#include <string>

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

LoadingDocView::LoadingDocView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  opaque = false;
  // Frame i shows "crisp" plus i + 1, so the names run 1 to 4; every frame is 24 by 24 at the
  // view's origin.
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    frames_[i] = std::make_shared<UIImageView>(CGRectMake(0, 0, 24, 24));
    frames_[i]->image = UIImage::imageNamed("crisp" + std::to_string(i + 1) + ".png");
    frames_[i]->hidden = true;
    addSubview(frames_[i]);
  }
}

LoadingDocView::~LoadingDocView() {
  // A running timer is invalidated when the view goes.
  if (timer_) timer_->invalidate();
}

void LoadingDocView::startAnimation() {
  // Any earlier timer is invalidated first, so two timers never step the same view.
  if (timer_) timer_->invalidate();
  // The timer holds the view weakly: a view that goes away stops it in its destructor.
  std::weak_ptr<UIView> weak = weak_from_this();
  timer_ = NSTimer::scheduledTimerWithTimeInterval(0.3, true, [weak](NSTimer&) {
    if (auto view = std::static_pointer_cast<LoadingDocView>(weak.lock())) view->updateImg();
  });
}

void LoadingDocView::stopAnimation() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  for (const auto& frame : frames_) frame->hidden = true;
}

void LoadingDocView::updateImg() {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    // For example, with counter_ at 3, only index 2 shows and counter_ becomes 4; from 4 it wraps
    // back to 1.
    frames_[i]->hidden = static_cast<int>(i + 1) != counter_;
  }
  counter_ = counter_ == 4 ? 1 : counter_ + 1;
}

}  // namespace lumra
