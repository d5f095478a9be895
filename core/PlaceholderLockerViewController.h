#pragma once

#include "core/LockerScreen.h"
#include "core/LockerViewDelegate.h"
#include "core/PlaceholderViewController.h"

namespace lumra {

// Holds the place of the passcode screen when the account tools are not part of the build; it
// keeps its style and its delegate.
class PlaceholderLockerViewController : public PlaceholderViewController, public LockerScreen {
 public:
  PlaceholderLockerViewController(int style, LockerViewDelegate* delegate)
      : delegate(delegate), style_(style) {}
  const char* className() const override { return "PlaceholderLockerViewController"; }

  int style() const override { return style_; }

  // Not owned.
  LockerViewDelegate* delegate;

 private:
  int style_;
};

}  // namespace lumra
