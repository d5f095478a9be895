#pragma once

namespace lumra {

class UIViewController;

// What a passcode screen tells the one who raised it (the application delegate).
class LockerViewDelegate {
 public:
  virtual ~LockerViewDelegate() = default;
  // The passcode screen is up (true) or was passed (false).
  virtual void setIsLocked(bool locked) = 0;
  // The right passcode was entered on `locker`.
  virtual void lockerVerifyPassed(UIViewController& locker) {}
};

}  // namespace lumra
