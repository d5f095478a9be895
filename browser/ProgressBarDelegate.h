#pragma once

#include <memory>

#include "foundation/ASIProgressDelegate.h"
#include "platform/UIKit/UIProgressView.h"

namespace lumra {

// Lets a progress bar follow a transfer: the transfer's setProgress reaches the bar (on the main
// thread, where the transfer reports). The bar is not owned.
class ProgressBarDelegate : public ASIProgressDelegate {
 public:
  explicit ProgressBarDelegate(std::weak_ptr<UIProgressView> bar) : bar_(std::move(bar)) {}
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::setProgress;
  }
  void setProgress(float newProgress) override {
    if (std::shared_ptr<UIProgressView> bar = bar_.lock()) bar->setProgress(newProgress);
  }

 private:
  std::weak_ptr<UIProgressView> bar_;
};

}  // namespace lumra
