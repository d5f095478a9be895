#pragma once

#include <string>

#include "settings/LockerViewController.h"

namespace lumra {

class UIButton;

// The passcode screen on a tablet: the same modes, with a keypad of its own below the boxes in
// place of the system number pad.
class LockerForPadViewController : public LockerViewController {
 public:
  // Keypad buttons: digits 1 to 9 are 500 to 508, the blank key 509, 0 is 510, delete 511.
  static constexpr long kFirstKeyTag = 500;
  static constexpr long kBlankKeyTag = 509;
  static constexpr long kZeroKeyTag = 510;
  static constexpr long kDeleteKeyTag = 511;

  explicit LockerForPadViewController(LockerStyle style);
  const char* className() const override { return "LockerForPadViewController"; }

  // The digits typed on the keypad, at most four.
  std::string inputPasscode;

  // A keypad button was pressed.
  void btnClick(UIButton& button);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
};

}  // namespace lumra
