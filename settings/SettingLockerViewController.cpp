/*
 * Shows the passcode-lock settings as two sections of one row each: a switch that mirrors whether
 * the app delegate holds a passcode, and a "修改密码" row that is live only while one is set. Flipping
 * the switch or tapping the change row calls presentLocker, which builds the phone or pad passcode
 * screen with this controller as its delegate and presents it. The delegate callbacks then reload
 * the table, so both rows are rebuilt from the stored passcode state. The single switch is made
 * once in viewDidLoad and attached to the first row's cell each time that cell is built.
 */
#include "settings/SettingLockerViewController.h"

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/Static.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "settings/FormSheet.h"
#include "settings/LockerForPadViewController.h"
#include "settings/LockerViewController.h"

namespace lumra {

SettingLockerViewController::SettingLockerViewController(UITableViewStyle style)
    : UITableViewController(style), verifyPassed(isPad()) {}

SettingLockerViewController::~SettingLockerViewController() {
  // The switch's handler is registered with this controller as its target, so it is removed here
  // and no handler stays attached for a controller that is gone.
  if (switchView) switchView->removeTarget(this, UIControlEventValueChanged);
}

bool SettingLockerViewController::isPad() { return UIDeviceIsPad(); }

void SettingLockerViewController::viewDidLoad() {
  setTitle("密码锁");
  tableView()->scrollEnabled = false;
  switchView = std::make_shared<UISwitch>();
  // The handler holds only a weak reference, so the switch, which this controller owns, does not
  // keep the controller alive; once the controller is gone the handler does nothing.
  std::weak_ptr<UIViewController> self = weak_from_this();
  switchView->addTarget(
      this,
      [self](UIControl&) {
        if (auto strong = self.lock())
          static_cast<SettingLockerViewController&>(*strong).switchChanged();
      },
      UIControlEventValueChanged);
}

void SettingLockerViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  tableView()->reloadData();
}

bool SettingLockerViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return isPad() || orientation == UIInterfaceOrientationPortrait;
}

std::shared_ptr<UITableViewCell> SettingLockerViewController::tableViewCellForRowAtIndexPath(
    UITableView& tableView, NSIndexPath indexPath) {
  const bool hasPasscode = AppDelegate::sharedAppDelegate().hasPasscode;
  const std::string identifier = indexPath.section == 0 ? "Switch" : "Change";
  std::shared_ptr<UITableViewCell> cell = tableView.dequeueReusableCellWithIdentifier(identifier);
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, identifier);
  if (indexPath.section == 0) {
    cell->textLabel()->text = "密码锁";
    cell->textLabel()->textAlignment = UITextAlignmentLeft;
    cell->selectionStyle = UITableViewCellSelectionStyleNone;
    // Set without animation every time the cell is built, so each reload puts the switch back to
    // the stored state, whatever the user flipped it to.
    switchView->setOn(hasPasscode, false);
    cell->accessoryView = switchView;
  } else {
    cell->textLabel()->text = "修改密码";
    cell->textLabel()->textAlignment = UITextAlignmentCenter;
    cell->textLabel()->enabled = hasPasscode;
    cell->selectionStyle =
        hasPasscode ? UITableViewCellSelectionStyleBlue : UITableViewCellSelectionStyleNone;
  }
  return cell;
}

void SettingLockerViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView,
                                                                   NSIndexPath indexPath) {
  // The switch row only answers its switch; "修改密码" needs a passcode to change.
  if (indexPath.section == 1 && AppDelegate::sharedAppDelegate().hasPasscode) {
    presentLocker(LockerStyleChange);
  }
  tableView.deselectRowAtIndexPath(indexPath, true);
}

void SettingLockerViewController::switchChanged() {
  presentLocker(Static::getPasscode() ? LockerStyleTurnOff : LockerStyleSet);
}

void SettingLockerViewController::presentLocker(LockerStyle style) {
  if (!isPad()) {
    auto locker = std::make_shared<LockerViewController>(style);
    locker->delegate = this;
    auto sheet = std::make_shared<UINavigationController>(locker);
    // Without a navigation controller the phone screen is built but never shown.
    if (UINavigationController* stack = navigationController()) {
      stack->presentViewController(sheet, true);
    }
    return;
  }
  auto locker = std::make_shared<LockerForPadViewController>(style);
  locker->delegate = this;
  presentFormSheetOnSplitView(std::make_shared<UINavigationController>(locker));
}

void SettingLockerViewController::lockerVerifyPassed(UIViewController&) {
  verifyPassed = true;
  tableView()->reloadData();
}

void SettingLockerViewController::lockerSetSuccess(UIViewController&) {
  verifyPassed = true;
  tableView()->reloadData();
}

// A cancel stores nothing, so this reload only turns the switch back to match hasPasscode (a
// cancelled "on" flip shows "off" again).
void SettingLockerViewController::lockerCancel(UIViewController&) { tableView()->reloadData(); }

}  // namespace lumra
