#pragma once

#include "platform/UIKit/UIViewController.h"

namespace lumra {

// A bare controller that turns to every interface orientation.
class ASIAutorotatingViewController : public UIViewController {
 public:
  const char* className() const override { return "ASIAutorotatingViewController"; }
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
};

}  // namespace lumra
