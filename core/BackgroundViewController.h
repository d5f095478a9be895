#pragma once

#include <string>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

// The launch cover: the launch image over the whole screen, shown under the passcode screen so
// that nothing of the app shows through while it is locked.
class BackgroundViewController : public UIViewController {
 public:
  const char* className() const override { return "BackgroundViewController"; }

  void loadView() override;
  // A phone stays in portrait. A tablet turns every way and shows the image of the orientation
  // it was asked about.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

 private:
  void showImage(const std::string& name);
};

}  // namespace lumra
