#pragma once

#include <memory>

#include "core/LockerScreen.h"
#include "core/LockerViewDelegate.h"
#include "platform/UIKit/UITableViewController.h"

namespace lumra {

class UISwitch;

// The passcode-lock settings the More tab pushes: a switch that sets or turns off the passcode,
// and "修改密码" while one is set. Each opens the passcode screen in its mode and hears back as
// its delegate.
class SettingLockerViewController : public UITableViewController, public LockerViewDelegate {
 public:
  // initWithStyle:
  explicit SettingLockerViewController(UITableViewStyle style);
  ~SettingLockerViewController() override;
  const char* className() const override { return "SettingLockerViewController"; }

  // Set by a passed check or a new passcode; nothing reads it.
  bool verifyPassed;
  std::shared_ptr<UISwitch> switchView;

  // The switch was flipped: opens the turn-off screen when a passcode is stored, else the set
  // screen.
  void switchChanged();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long numberOfSectionsInTableView(UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                  NSIndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

  void lockerVerifyPassed(UIViewController& locker) override;
  void lockerSetSuccess(UIViewController& locker) override;
  void lockerResetSuccess(UIViewController& locker) override {}
  void lockerCancel(UIViewController& locker) override;

 private:
  // Presents the passcode screen of `style` as the device shows it.
  void presentLocker(LockerStyle style);
  static bool isPad();
};

}  // namespace lumra
