/*
 * Replaces the system number pad on the tablet passcode screen with a 3-by-4 grid of image
 * buttons, and disables the hidden text field so that digits arrive only through btnClick.
 * btnClick keeps its own digit string and mirrors it into the shared entry boxes. At four digits
 * it hands the string to the base class's deferred judgement, just as typing on the phone does.
 */
#include "settings/LockerForPadViewController.h"

#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

namespace {

constexpr CGFloat kPadKeyWidth = 107;
constexpr CGFloat kPadKeyHeight = 50;
constexpr CGFloat kPadKeypadTop = 240;
constexpr int kPadKeyCount = 12;
constexpr int kPadBarStyleBlack = 1;

}  // namespace

LockerForPadViewController::LockerForPadViewController(LockerStyle style)
    : LockerViewController(style) {
  inputPasscode.reserve(kPasscodeLength);
}

void LockerForPadViewController::viewDidLoad() {
  LockerViewController::viewDidLoad();
  std::weak_ptr<UIViewController> self = weak_from_this();
  for (int k = 0; k < kPadKeyCount; ++k) {
    std::shared_ptr<UIButton> key = UIButton::buttonWithType(UIButtonTypeCustom);
    // Keys run left to right, three per row, from y 240: key 10 (the zero) sits in column 1, row
    // 3, at x 107, y 390.
    key->setFrame(CGRectMake((k % 3) * kPadKeyWidth, (k / 3) * kPadKeyHeight + kPadKeypadTop,
                             kPadKeyWidth, kPadKeyHeight));
    key->tag = kFirstKeyTag + k;
    std::string normal;
    std::string pressed;
    if (k < 9) {
      normal = "key_" + std::to_string(k + 1) + ".png";
      pressed = "key_" + std::to_string(k + 1) + "_pressed.png";
    } else if (k == 9) {
      normal = pressed = "key_blank.png";
    } else if (k == 10) {
      normal = "key_0.png";
      pressed = "key_0_pressed.png";
    } else {
      normal = "key_delete.png";
      pressed = "key_delete_pressed.png";
    }
    key->setBackgroundImage(UIImage::imageNamed(normal), UIControlStateNormal);
    key->setBackgroundImage(UIImage::imageNamed(pressed), UIControlStateHighlighted);
    // The button holds the controller only weakly, so a key pressed after the screen is gone does
    // nothing.
    key->addTarget(
        this,
        [self](UIControl& sender) {
          if (auto strong = self.lock()) {
            static_cast<LockerForPadViewController&>(*strong).btnClick(
                static_cast<UIButton&>(sender));
          }
        },
        UIControlEventTouchUpInside);
    view()->addSubview(key);
  }
  // The keypad takes the system number pad's place.
  if (auto field = std::dynamic_pointer_cast<UITextField>(element(kHiddenFieldTag))) {
    field->resignFirstResponder();
    field->enabled = false;
  }
}

void LockerForPadViewController::btnClick(UIButton& button) {
  // Input is blocked while the panel swipes or shakes.
  if (errorFlag) return;
  const long tag = button.tag;
  if (tag == kBlankKeyTag) return;
  if (tag == kDeleteKeyTag) {
    if (!inputPasscode.empty()) {
      // The box to empty is the one numbered by the current length: with "12" typed, box 2 is
      // cleared, and then "1" remains.
      if (std::shared_ptr<UITextField> box = entryBox(static_cast<int>(inputPasscode.size()))) {
        box->text.clear();
      }
      inputPasscode.pop_back();
    }
    return;
  }
  char digit;
  if (tag >= kFirstKeyTag && tag < kBlankKeyTag) {
    // Tags 500 to 508 map to the digits in order; for example 503 gives '4'.
    digit = static_cast<char>('1' + (tag - kFirstKeyTag));
  } else if (tag == kZeroKeyTag) {
    digit = '0';
  } else {
    return;
  }
  hideMessage();
  if (inputPasscode.size() >= static_cast<std::size_t>(kPasscodeLength)) return;
  inputPasscode += digit;
  if (std::shared_ptr<UITextField> box = entryBox(static_cast<int>(inputPasscode.size()))) {
    box->text = std::string(1, digit);
  }
  // The string is cleared as soon as it is handed over, so the next four presses start afresh; the
  // boxes keep their dots until clearPanel runs.
  if (inputPasscode.size() == static_cast<std::size_t>(kPasscodeLength)) {
    scheduleHandlePasscode(inputPasscode);
    inputPasscode.clear();
  }
}

void LockerForPadViewController::viewWillAppear(bool animated) {
  LockerViewController::viewWillAppear(animated);
  if (UINavigationController* stack = navigationController()) {
    // Set after the base class has customized the bar, so the tablet keeps the black style.
    stack->navigationBar()->barStyle = kPadBarStyleBlack;
  }
}

void LockerForPadViewController::viewWillDisappear(bool animated) {
  LockerViewController::viewWillDisappear(animated);
  removeWindowCover();
}

}  // namespace lumra
