#pragma once

namespace lumra {

// The mode a passcode screen opens in. Modes 5 and above do nothing.
enum LockerStyle : int {
  LockerStyleSet = 0,      // a new passcode, entered twice
  LockerStyleVerify = 1,   // the passcode once, then the screen goes
  LockerStyleChange = 2,   // the old passcode, then a new one twice
  LockerStyleTurnOff = 3,  // the passcode once, then it is cleared
  LockerStyleUnlock = 4,   // the passcode before the app may be used; ten wrong ones sign out
};

// The wrong unlock entries that sign the user out; a lock whose count reached it is spent.
inline constexpr int kPasscodeMaxErrorTime = 10;

// The passcode screen (the phone's and its tablet form) as the application delegate sees it. The
// account tools mix this into their controller class.
class LockerScreen {
 public:
  virtual ~LockerScreen() = default;
  virtual LockerStyle style() const = 0;
};

}  // namespace lumra
