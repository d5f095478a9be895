#pragma once

namespace lumra {

class UIViewController;

// What a passcode screen tells the one who opened it. Every call is optional.
class LockerViewDelegate {
 public:
  virtual ~LockerViewDelegate() = default;
  // The right passcode was entered on `locker` (verify, turn-off and unlock modes).
  virtual void lockerVerifyPassed(UIViewController& locker) {}
  // A new passcode was entered twice alike on `locker`, before it is stored.
  virtual void lockerSetSuccess(UIViewController& locker) {}
  // A changed passcode was confirmed on `locker`, before it is stored.
  virtual void lockerResetSuccess(UIViewController& locker) {}
  // `locker` was cancelled with its bar button.
  virtual void lockerCancel(UIViewController& locker) {}
};

}  // namespace lumra
